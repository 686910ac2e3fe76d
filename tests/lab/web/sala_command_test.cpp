// tarvelin-sala's command line: its help, its refusals, and `codigos`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "tests/support/command_output.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

using ::testing::HasSubstr;

struct Outcome {
  int status;
  std::string out;
};

Outcome run(const std::string& args) {
  int status = -1;
  Outcome r{-1, command_output(VOCTEST_BIN_DIR "/tarvelin-sala " + args + " 2>&1", &status)};
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(SalaCommand, AnswersHelpAndVersionAndRefusesOtherArguments) {
  const Outcome help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--professor-na-rede"));
  EXPECT_THAT(help.out, HasSubstr("codigos"));
  EXPECT_THAT(run("--version").out, HasSubstr("tarvelin-sala "));
  // What was wrong, then where to look.
  const struct {
    const char* args;
    const char* said;
  } wrong[] = {{"--bogus", "argumento não esperado (não se esperava: --bogus)"},
               {"a b", "argumento não esperado (não se esperava: b)"},
               {"--porta 70000", "valor inválido (--porta: o valor 70000 não está entre 0 e 65535)"},
               {"--certificado /etc/hostname", "(--certificado requer --chave-tls)"},
               {"codigos --formato doc", "valor inválido (--formato: doc não é um de {csv,pdf})"},
               {"--espera 0", "valor inválido (--espera: o valor 0 não está entre 1 e 1440)"},
               {"--endereco", "número de argumentos errado (--endereco: falta o valor (pede 1))"}};
  for (const auto& w : wrong) {
    const Outcome r = run(w.args);
    EXPECT_EQ(r.status, 2) << w.args;
    EXPECT_EQ(r.out.rfind("tarvelin-sala: ", 0), 0u) << r.out;
    EXPECT_THAT(r.out, HasSubstr(std::string(w.said) + "\nVeja: tarvelin-sala --help\n")) << w.args;
  }
}

TEST(SalaCommand, CodigosMakesOnlyMissingCodesIntoAPrivateFile) {
  TempDir dir;
  std::ofstream(dir.file("alunos.csv")) << "arquivo;nome;turma\r\nana9a;Ana;9A\r\nbia9b;Bia;9B\r\n";
  const Outcome first = run("codigos " + dir.path() + " --turma 9A -o " + dir.file("c.csv"));
  ASSERT_EQ(first.status, 0) << first.out;
  const std::string csv = read_bytes(dir.file("c.csv"));
  EXPECT_EQ(csv.rfind("arquivo;nome;turma;codigo\r\nana9a;Ana;9A;", 0), 0u) << csv;
  EXPECT_EQ(csv.find("bia9b"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("c.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The code itself is nowhere in the class's state, only its hash.
  const std::string code = csv.substr(csv.rfind(';') + 1, 8);
  EXPECT_EQ(read_bytes(dir.file(".tarvelin/codigos.json")).find(code), std::string::npos);

  const Outcome again = run("codigos " + dir.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_THAT(again.out, HasSubstr("bia9b;Bia;9B;"));
  EXPECT_EQ(again.out.find("ana9a"), std::string::npos);

  const Outcome unknown = run("codigos " + dir.path() + " --turma 8C");
  EXPECT_EQ(unknown.status, 2);
  // The two sheets of names and codes are in the outputs log, each with its one student.
  const std::string log = read_bytes(dir.file(".tarvelin/saidas.jsonl"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_THAT(log, HasSubstr("\"caminho\":\"" + dir.file("c.csv") + "\""));
  EXPECT_THAT(log, HasSubstr("\"caminho\":\"-\""));
  EXPECT_THAT(log, HasSubstr("\"subcomando\":\"sala codigos\""));
  EXPECT_EQ(log.find("Ana"), std::string::npos);
  EXPECT_THAT(unknown.out, HasSubstr("9A, 9B"));
  EXPECT_EQ(run("codigos " + dir.path() + "/nada").status, 1);
}

}  // namespace

namespace {

TEST(SalaCommand, WarnsWhenTheOpenFilesLimitCannotHoldTheSessionsAndSaysWhatAStopLeft) {
  TempDir dir;
  std::ofstream(dir.file("alunos.csv")) << "arquivo;nome;turma\r\nana9a;Ana;9A\r\n";
  int status = -1;
  const std::string out =
      command_output("ulimit -n 256; timeout --preserve-status -s TERM 3 " VOCTEST_BIN_DIR "/tarvelin-sala " +
                         dir.path() + " --porta 0 --sessoes 200 2>&1",
                     &status);
  EXPECT_THAT(out, HasSubstr("o limite de arquivos abertos (256) não basta para --sessoes 200; cabem 21 testes"));
  EXPECT_THAT(out, HasSubstr("Este endereço serve só este computador; para os computadores do laboratório, use "
                             "--endereco 0.0.0.0"));
  EXPECT_THAT(out, HasSubstr("Fim: 0 testes arquivados nesta sessão do servidor; 0 testes guardados para continuar."));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
}

// Two servers on one class directory: each class is served by one of them
// at most, while it runs; a killed server lets go of its classes.
TEST(SalaCommand, ASecondServerIsRefusedTheClassesARunningOneServes) {
  TempDir dir;
  std::ofstream(dir.file("alunos.csv")) << "arquivo;nome;turma\r\nana9a;Ana;9A\r\nbia9b;Bia;9B\r\ncai9c;Cai;9C\r\n";
  const std::string sala = VOCTEST_BIN_DIR "/tarvelin-sala " + dir.path() + " --porta 0";
  // The first serves 9A; then every class (9A among them) is refused, 9B
  // and 9C run beside it, and once it is killed every class is free.
  int status = -1;
  const std::string out =
      command_output("(" + sala + " --turma 9a > " + dir.file("a") + " 2>&1 & echo $! > " + dir.file("a.pid") +
                         "); for i in $(seq 200); do grep -q 'professor?chave' " + dir.file("a") +
                         " && break; sleep 0.05; done; "
                         "echo '-- todas'; { timeout --preserve-status -s TERM 2 " +
                         sala +
                         " 2>&1; echo \"saiu $?\"; } | grep -v 'como root'; "
                         "echo '-- 9B 9C'; timeout --preserve-status -s TERM 2 " +
                         sala +
                         " --turma 9B 2>&1 | grep -c 'professor?chave'; "
                         "kill -9 $(cat " +
                         dir.file("a.pid") +
                         "); sleep 0.3; "
                         "echo '-- depois'; timeout --preserve-status -s TERM 2 " +
                         sala + " 2>&1 | grep -c 'professor?chave'",
                     &status);
  EXPECT_THAT(out, HasSubstr("-- todas\ntarvelin-sala: a turma 9A já é servida por outro tarvelin-sala nesta pasta; "
                             "sirva outras turmas (--turma) ou encerre o outro antes\nsaiu 1\n"));
  EXPECT_THAT(out, HasSubstr("-- 9B 9C\n1\n"));
  EXPECT_THAT(out, HasSubstr("-- depois\n1\n"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file(".tarvelin/salas").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
