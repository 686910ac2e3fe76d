#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "counsellor/command_line.h"
#include "reports/export.h"
#include "reports/text_report.h"
#include "school/outputs_log.h"
#include "school/roster.h"
#include "school/tool_state.h"
#include "tests/counsellor/counsellor_fixture.h"
#include "tests/counsellor/tool_run.h"
#include "tests/support/child_process.h"

using namespace voctest::counsellor;
using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

using ToolRun = ToolResult;

// The installed tool run in `dir`, its output to files (so standard error
// is no terminal).
ToolRun tool(const TempDir& dir, const std::vector<std::string>& args) { return run_tool(dir.path(), args); }

// The tool run in `dir` on a terminal of its own (standard output and
// error both): everything it wrote there.
std::string tool_on_terminal(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string program = std::string(VOCTEST_BIN_DIR) + "/tarvelin-relatorio";
  int terminal = -1;
  ChildProcess child(
      [&] {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
      },
      &terminal);
  std::string out;
  pollfd ready{terminal, POLLIN, 0};
  char buffer[4096];
  // Until the tool has closed the terminal (a read fails); the timeout only
  // keeps a broken tool from hanging the suite.
  while (::poll(&ready, 1, 20000) > 0) {
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(terminal);
  child.wait();
  return out;
}

// The lines as the terminal shows them: what follows the last carriage
// return of each, a line clear ("\033[K") at its start taken.
std::vector<std::string> shown_lines(const std::string& out) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = std::min(out.find('\n', at), out.size());
    std::string line = out.substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();
    if (const std::size_t cr = line.rfind('\r'); cr != std::string::npos) line.erase(0, cr + 1);
    if (line.starts_with("\033[K")) line.erase(0, 3);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

class Tool : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    ArchivedTest{}.write(dir, "aluno2.krk");
    ArchivedTest{.sex = 1, .study_grade = 3}.write(dir, "aluno10.krk");
    ArchivedTest{.will = true, .filtered = true}.write(dir, "-x.krk");
    write_file(dir, "aluno3.krk", std::string(500, 'z'));
    std::filesystem::create_directory(dir.file("vazio"));
  }
};

TEST_F(Tool, ExitStatusAndOutputOfEachCommand) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;  // held by standard output
    const char* err;  // and by standard error
  } cases[] = {
      {{"--version"}, 0, "tarvelin-relatorio " VOCTEST_VERSION, ""},
      {{"--help"}, 0, "lista", ""},
      {{"lista"}, 1, "aluno3       danificado: arquivo incompleto: 500 bytes", ""},
      {{"lista", "vazio"}, 0, "", "nenhum teste arquivado (.krk) em vazio"},
      {{"mostra", "aluno2"}, 0, "Lista das pontuações arquivadas, calculadas no modo Capacidade", ""},
      {{"mostra", "ALUNO2.KRK", "--todas"}, 0, " 50 │Ind=", ""},
      {{"mostra", "--vontade", "aluno10"}, 0, "Lista recalculada das respostas no modo Vontade", ""},
      {{"mostra", "--", "-x"}, 0, "modo Vontade", ""},
      {{"mostra", "aluno3"}, 1, "", "aluno3.krk: arquivo incompleto"},
      {{"mostra", "ninguem"}, 1, "", "ninguem.krk: o arquivo não existe"},
      {{"porque", "aluno2", "psicologia"}, 0, "Profissão 37 Psicologia", ""},
      {{"porque", "aluno2", "eng"}, 2, "", "serve a várias profissões"},
      {{"porque", "aluno2"}, 2, "", "falta um argumento obrigatório"},
      {{"exporta", "--formato", "xml"}, 2, "", "valor inválido"},
      {{"inventa"}, 2, "", "tarvelin-relatorio --help"},
      {{"lista", "--turma", "9A", "--bogus"}, 2, "", "argumento não esperado (não se esperava: --bogus)\n"},
      {{"lista", ".", "2025"}, 2, "", "argumento não esperado (não se esperava: 2025)\n"},
      {{"porque"}, 2, "", "falta um argumento obrigatório (NOME é obrigatório)\n"},
      {{},
       2,
       "",
       "tarvelin-relatorio: falta o subcomando: lista, mostra, porque, exporta, pdf, grupo, painel, alunos, importa, "
       "carta, privacidade ou envia\nVeja: tarvelin-relatorio --help\n"},
      {{"-j", "5000", "lista"}, 2, "", "valor inválido (--tarefas: o valor 5000 não está entre 0 e 1024)\nVeja:"},
      {{"exporta", "aluno2", "aluno10"}, 0, ",M,2,3,Capacidade,1,", ""},  // aluno10, its roster fields empty
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const ToolRun run = tool(dir, c.args);
    EXPECT_EQ(run.status, c.status) << line << "\n" << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << line << "\n" << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << line << "\n" << run.err;
  }
}

TEST_F(Tool, ListInNaturalOrder) {
  const ToolRun run = tool(dir, {"lista", "-j", "3"});
  const std::size_t x = run.out.find("-x "), two = run.out.find("aluno2 "), three = run.out.find("aluno3 "),
                    ten = run.out.find("aluno10 ");
  ASSERT_NE(ten, std::string::npos) << run.out;
  EXPECT_LT(x, two);
  EXPECT_LT(two, three);
  EXPECT_LT(three, ten);
}

TEST_F(Tool, ExportWholeDespiteADamagedFileNoProgressOffATerminal) {
  const ToolRun run = tool(dir, {"exporta", "-o", "todos.csv", "."});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tarvelin-relatorio: aluno3.krk: arquivo incompleto: 500 bytes, um teste arquivado tem 27090\n")
      << "one line for the damaged file, no progress bar";
  const std::string csv = read_file(dir, "todos.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\r')),
            "arquivo,nome_completo,turma,ano,data,sexo,escolaridade,grau_estudo,modo,posicao,indice,profissao,"
            "profissao_nome,pontos,sucesso_pct,nivel,sinais");
  std::size_t rows = 0;
  for (std::size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2)) ++rows;
  std::size_t ranked = 0;
  for (const char* f : {"aluno2.krk", "aluno10.krk", "-x.krk"})
    ranked += read_archive_report(dir.file(f)).ranked.size();
  EXPECT_EQ(rows, 1 + ranked);
  EXPECT_EQ(csv.find("aluno3.krk"), std::string::npos);
}

TEST_F(Tool, ProgressBarOnATerminalIsGoneBeforeTheOutputAndTheMessages) {
  const struct {
    std::vector<std::string> args;
    const char* bar;
    const char* line;  // a line of its own once the bar is gone
  } cases[] = {
      {{"lista", "-j", "2"}, "lendo [", "-x "},
      {{"exporta", "-o", "todos.csv"}, "exportando [", "tarvelin-relatorio: aluno3.krk: arquivo incompleto"},
  };
  for (const auto& c : cases) {
    const std::string out = tool_on_terminal(dir, c.args);
    ASSERT_NE(out.find(c.bar), std::string::npos) << "a bar was drawn\n" << out;
    bool seen = false;
    for (const std::string& line : shown_lines(out)) {
      EXPECT_EQ(line.find(c.bar), std::string::npos) << line;
      seen = seen || line.starts_with(c.line);
    }
    EXPECT_TRUE(seen) << c.line << "\n" << out;
  }
}

// A name that holds escape sequences (a window title, a C1 CSI) reaches a
// terminal written out, as lista shows it; a file or a pipe gets the data
// as it is.
TEST_F(Tool, ExportaToATerminalWritesControlCharactersOutAndToAFileKeepsThem) {
  const std::string name =
      "Ana\033]2;NOME\a \xc2\x9b"
      "31m";
  write_file(dir, "alunos.csv", "arquivo;nome;turma\naluno2;\"" + name + "\";9A\n");
  for (const char* format : {"csv", "csv-pt", "json"}) {
    const bool json = std::string(format) == "json";
    // JSON has escapes of its own for the C0 controls.
    const std::string shown = json ? "Ana\\u001b]2;NOME\\u0007 \\u009b31m" : "Ana\\x1b]2;NOME\\x07 \\u009b31m";
    const std::string out = tool_on_terminal(dir, {"exporta", "--formato", format, "aluno2"});
    EXPECT_EQ(out.find('\033'), std::string::npos) << format << "\n" << out;
    EXPECT_EQ(out.find('\a'), std::string::npos) << format;
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << format;
    EXPECT_NE(out.find(shown), std::string::npos) << format << "\n" << out;
    // The terminal turns "\n" into "\r\n": a CSV's own CRLF shows as "\r\r\n".
    EXPECT_EQ(out.find("\r\r\n") != std::string::npos, !json) << format << ": line ends stay";
    const std::string piped = tool(dir, {"exporta", "--formato", format, "aluno2"}).out;
    const std::string raw = json ? "Ana\\u001b]2;NOME\\u0007 \xc2\x9b"
                                   "31m"
                                 : name;
    EXPECT_NE(piped.find(raw), std::string::npos) << format << "\n" << piped;
  }
  // -o naming the terminal is the terminal too.
  const std::string into = tool_on_terminal(dir, {"exporta", "-o", "/dev/tty", "aluno2"});
  EXPECT_EQ(into.find('\033'), std::string::npos) << into;
  EXPECT_NE(into.find("Ana\\x1b]2;NOME"), std::string::npos) << into;
  EXPECT_EQ(tool(dir, {"exporta", "-o", "t.csv", "aluno2"}).status, 0);
  EXPECT_NE(read_file(dir, "t.csv").find(name), std::string::npos);
}

TEST_F(Tool, PdfPerArchiveIntoTheDirectory) {
  std::filesystem::create_directory(dir.file("pdf"));
  const ToolRun run = tool(dir, {"pdf", "aluno2", "aluno10", "aluno3", "-o", "pdf"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("aluno3.krk: arquivo incompleto"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(dir, "pdf/aluno2.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(read_file(dir, "pdf/aluno10.pdf").substr(0, 5), "%PDF-");
  EXPECT_FALSE(file_exists(dir, "pdf/aluno3.pdf"));
}

// Every description of the help starts in the same column, counted in
// characters, also after a label with an accent.
TEST_F(Tool, HelpColumnsLineUpInCharacters) {
  const struct {
    std::vector<std::string> args;
    std::string description;
  } cases[] = {
      {{"pdf", "--help"}, "os testes"},
      {{"pdf", "--help"}, "mostra esta ajuda"},
      {{"porque", "--help"}, "o teste (com ou sem .krk)"},
      {{"--help"}, "quantas tarefas em paralelo"},
  };
  for (const auto& c : cases) {
    const ToolRun run = tool(dir, c.args);
    const std::size_t at = run.out.find(c.description);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::size_t line_start = run.out.rfind('\n', at) + 1;
    std::size_t column = 0;
    for (std::size_t i = line_start; i < at; ++i) column += (static_cast<unsigned char>(run.out[i]) & 0xC0) != 0x80;
    EXPECT_EQ(column, 30u) << c.description << "\n" << run.out;
  }
}

TEST_F(Tool, PdfMakesTheDirectoryItIsToldToWriteInto) {
  const ToolRun made = tool(dir, {"pdf", "aluno2", "-o", "turma/pdf"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(read_file(dir, "turma/pdf/aluno2.pdf").substr(0, 5), "%PDF-");

  write_file(dir, "arquivo", "x");
  const ToolRun refused = tool(dir, {"pdf", "aluno2", "-o", "arquivo"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("arquivo não é um diretório"), std::string::npos) << refused.err;
}

// Names that would drive the terminal: the window title, the clipboard, the
// screen and cursor; and a byte that is not UTF-8.
TEST(ToolText, NamesFromFilesAndArgumentsReachTheTerminalEscaped) {
  TempDir dir;
  const std::string title = "\x1b]0;dono\x07", clipboard = "\x1b]52;c;ZXZpbA==\x07", clear = "\x1b[2J\x1b[H";
  ArchivedTest{}.write(dir, title + "\xff.krk");
  write_file(dir, clear + ".krk", "x");
  const struct {
    std::vector<std::string> args;
    const char* out;
    const char* err;
  } cases[] = {
      {{"lista"}, "\\x1b]0;dono\\x07\\xff fem. ", ""},
      {{"lista"}, "\\x1b[2J\\x1b[H danificado", ""},
      {{"mostra", title + "\xff"}, "Teste \\x1b]0;dono\\x07\\xff (\\x1b]0;dono\\x07\\xff.krk, ", ""},
      {{"mostra", clear}, "", "tarvelin-relatorio: \\x1b[2J\\x1b[H.krk: arquivo incompleto"},
      {{"mostra", clipboard}, "", "tarvelin-relatorio: \\x1b]52;c;ZXZpbA==\\x07.krk: o arquivo não existe"},
      {{"porque", title + "\xff", clipboard}, "", "profissão desconhecida: \\x1b]52;c;ZXZpbA==\\x07\n"},
      {{"mostra", "a", clipboard}, "", "\\x1b]52;c;ZXZpbA==\\x07"},
      {{"exporta", "-o", clear + "/x.csv"}, "", "não foi possível criar \\x1b[2J\\x1b[H/x.csv"},
  };
  for (const auto& c : cases) {
    const ToolRun run = tool(dir, c.args);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.out << "\n" << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.err << "\n" << run.err;
    for (const std::string* text : {&run.out, &run.err}) {
      EXPECT_EQ(text->find_first_of("\x1b\x07\xff"), std::string::npos) << c.args[0] << "\n" << *text;
    }
  }
}

}  // namespace

namespace {

TEST_F(Tool, RosterNamesAndClassesInListShowAndExport) {
  write_file(dir, "alunos.csv",
             "arquivo;nome;turma;data\r\n"
             "ALUNO2;Ana Conceição;9A;14/03/2026\r\n"
             "aluno10;Bruno Lima;9B;\r\n"
             "fantasma;Carla Sousa;9A;\r\n"
             "aluno3;Dora;9A;ontem\r\n");
  const ToolRun all = tool(dir, {"lista"});
  EXPECT_EQ(all.status, 1);  // aluno3 is damaged
  EXPECT_EQ(all.err, "tarvelin-relatorio: alunos.csv, linha 5: data inválida \"ontem\" (linha ignorada)\n");
  EXPECT_NE(all.out.find("aluno2       Ana Conceição                  9A     fem."), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("2026-03-14\n"), std::string::npos) << "the roster's date wins, without a time it lacks";
  EXPECT_NE(all.out.find("-x           (fora do cadastro)"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("fantasma     Carla Sousa                    9A     sem arquivo"), std::string::npos)
      << all.out;

  const ToolRun nine_b = tool(dir, {"lista", "--turma", "9b"});
  EXPECT_EQ(nine_b.status, 0);
  EXPECT_EQ(nine_b.out.find("aluno2"), std::string::npos) << nine_b.out;
  EXPECT_NE(nine_b.out.find("Bruno Lima"), std::string::npos) << nine_b.out;
  EXPECT_EQ(nine_b.out.find("fantasma"), std::string::npos) << nine_b.out;

  const ToolRun show = tool(dir, {"mostra", "aluno2"});
  EXPECT_NE(show.out.find("Aluno Ana Conceição, turma 9A\n"), std::string::npos) << show.out;

  const ToolRun json = tool(dir, {"exporta", "--formato", "json", "--turma", "9A"});
  const nlohmann::json tests = nlohmann::json::parse(json.out);
  ASSERT_EQ(tests.size(), 1u);
  EXPECT_EQ(tests[0]["nome_completo"], "Ana Conceição");
  EXPECT_EQ(tests[0]["turma"], "9A");
  EXPECT_EQ(tests[0]["data"], "2026-03-14");

  const ToolRun missing = tool(dir, {"lista", "--alunos", "nada.csv"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("não foi possível ler nada.csv"), std::string::npos) << missing.err;
}

}  // namespace

namespace {

TEST_F(Tool, AlunosAddsTheMissingArchivesAndKeepsTheRest) {
  const std::string before = "arquivo,nome,turma\nAluno2,\"Ana, a Conceição\",9A\n";
  write_file(dir, "alunos.csv", before);
  const ToolRun run = tool(dir, {"alunos"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "3 testes acrescentados a ./alunos.csv\n");
  EXPECT_EQ(read_file(dir, "alunos.csv"), before + "\"'-x\",,\naluno3,,\naluno10,,\n");
  const ToolRun again = tool(dir, {"alunos"});
  EXPECT_EQ(again.out, "./alunos.csv já tem todos os testes\n");
  EXPECT_EQ(read_file(dir, "alunos.csv"), before + "\"'-x\",,\naluno3,,\naluno10,,\n");

  std::filesystem::remove(dir.file("alunos.csv"));
  const ToolRun fresh = tool(dir, {"alunos"});
  EXPECT_EQ(fresh.err, "");
  EXPECT_EQ(read_file(dir, "alunos.csv").substr(0, 50),
            "\xEF\xBB\xBF"
            "arquivo;nome;turma;ano;data;observacoes\r\n\"'-x\";");

  write_file(dir, "sem_cabecalho.csv", "ana;Ana\n");
  const ToolRun bad = tool(dir, {"alunos", "--alunos", "sem_cabecalho.csv"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(read_file(dir, "sem_cabecalho.csv"), "ana;Ana\n") << "a file it cannot read is left alone";
}

}  // namespace

namespace {

TEST_F(Tool, AlunosRefusesARosterThatDoesNotReadCleanly) {
  const struct {
    const char* what;
    std::string roster;
    std::string err;
  } cases[] = {
      {"an open quote in the header", "arquivo;nome;turma;\"observações\naluno2;Ana;9A\n",
       "tarvelin-relatorio: alunos.csv, linha 1: aspas abertas no cabeçalho e nunca fechadas, que tomaram as linhas 1 "
       "a 2 (nada delas foi usado)\n"},
      {"an open quote in the last row", "arquivo;nome;turma\naluno2;Ana;9A\naluno9;\"Zé;9A\n",
       "tarvelin-relatorio: alunos.csv, linha 3: aspas abertas e nunca fechadas, que tomaram a linha 3 (1 linha até o "
       "fim do arquivo; nada delas foi usado)\n"},
      {"a bad date", "arquivo;nome;turma;data\naluno2;Ana;9A;ontem\n",
       "tarvelin-relatorio: alunos.csv, linha 2: data inválida \"ontem\" (linha ignorada)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir, "alunos.csv", c.roster);
    const ToolRun run = tool(dir, {"alunos"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              c.err + "tarvelin-relatorio: nada foi acrescentado a ./alunos.csv: corrija antes as linhas acima\n");
    EXPECT_EQ(read_file(dir, "alunos.csv"), c.roster);
  }
  // lista still lists, and says what it could not use.
  const ToolRun list = tool(dir, {"lista"});
  EXPECT_NE(list.err.find("linha 2: data inválida"), std::string::npos) << list.err;
}

TEST_F(Tool, AlunosWritesInTheRostersEncoding) {
  ArchivedTest{}.write(dir, "jos\xE9.krk");  // a name made on a Windows-1252 system
  ArchivedTest{}.write(dir, "=HYPERLINK(\"http:x\").krk");
  const std::string utf8 = "arquivo;nome;turma\naluno2;João;9A\naluno10;Bia;9A\naluno3;C;9A\n-x;D;9A\n";
  write_file(dir, "alunos.csv", utf8);
  const ToolRun into_utf8 = tool(dir, {"alunos"});
  EXPECT_EQ(into_utf8.status, 1);
  EXPECT_EQ(into_utf8.err,
            "tarvelin-relatorio: o teste jos\\xe9 não foi acrescentado: o nome não pode ser escrito em UTF-8 no "
            "cadastro\n");
  EXPECT_EQ(into_utf8.out, "1 teste acrescentado a ./alunos.csv\n");
  EXPECT_EQ(read_file(dir, "alunos.csv"), utf8 + "\"'=HYPERLINK(\"\"http:x\"\")\";;\n");
  EXPECT_EQ(tool(dir, {"alunos"}).status, 1) << "the name stays refused, the rest is there";

  std::filesystem::remove(dir.file("=HYPERLINK(\"http:x\").krk"));
  std::filesystem::remove(dir.file("jos\xE9.krk"));
  ArchivedTest{}.write(dir, "joão.krk");
  ArchivedTest{}.write(dir, "łucja.krk");
  const std::string cp1252 =
      "arquivo;nome;turma\naluno2;Jo\xE3o;9\xBA"
      "A\naluno10;B;9A\naluno3;C;9A\n-x;D;9A\n";
  write_file(dir, "alunos.csv", cp1252);
  const ToolRun into_cp1252 = tool(dir, {"alunos", "--turma", "9ºB"});
  EXPECT_EQ(into_cp1252.status, 1);
  EXPECT_EQ(into_cp1252.err,
            "tarvelin-relatorio: alunos.csv: o texto não é UTF-8; foi lido como Windows-1252\n"
            "tarvelin-relatorio: o teste łucja não foi acrescentado: o nome não pode ser escrito em Windows-1252 no "
            "cadastro\n");
  EXPECT_EQ(read_file(dir, "alunos.csv"), cp1252 +
                                              "jo\xE3o;;9\xBA"
                                              "B\n");
}

TEST_F(Tool, TwoAlunosAtOnceAddBothTheirRows) {
  // One run holds the roster (as a second tool would); the other waits for
  // it, and then adds to what the first wrote instead of writing over it.
  const std::string roster = "arquivo;nome;turma\naluno2;Ana;9A\n";
  write_file(dir, "alunos.csv", roster);
  std::string failure;
  std::optional<RosterLock> held = RosterLock::acquire(dir.file("alunos.csv"), failure);
  ASSERT_TRUE(held) << failure;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string program = std::string(VOCTEST_BIN_DIR) + "/tarvelin-relatorio";
  ChildProcess child([&] {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(program.c_str(), program.c_str(), "alunos", static_cast<char*>(nullptr));
  });
  ::close(out[1]);
  pollfd said{out[0], POLLIN, 0};
  EXPECT_EQ(::poll(&said, 1, 1000), 0) << "alunos did not wait for the lock";
  // Meanwhile the holder adds a row of its own.
  write_file(dir, "alunos.csv", roster + "eva;Eva;9B\n");
  held.reset();
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  const int status = child.wait();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, "3 testes acrescentados a ./alunos.csv\n");
  EXPECT_EQ(read_file(dir, "alunos.csv"), roster + "eva;Eva;9B\n\"'-x\";;\naluno3;;\naluno10;;\n");
}

TEST_F(Tool, ARosterThatIsNoRegularFileIsRefused) {
  ASSERT_EQ(::mkfifo(dir.file("alunos.csv").c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"lista"}, {"alunos"}, {"exporta", "--formato", "json"}, {"painel", "--porta", "1"}}) {
    const ToolRun run = tool(dir, args);  // returns: nothing waits on the FIFO
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_EQ(run.err, "tarvelin-relatorio: o cadastro ./alunos.csv é um FIFO, não um arquivo comum\n") << args[0];
  }
  std::filesystem::remove(dir.file("alunos.csv"));
  std::filesystem::create_directory(dir.file("alunos.csv"));
  const ToolRun list = tool(dir, {"lista"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err, "tarvelin-relatorio: o cadastro ./alunos.csv é um diretório, não um arquivo comum\n");
}

TEST_F(Tool, AClassAsTheCounsellorTypesIt) {
  write_file(dir, "alunos.csv", "arquivo;nome;turma\naluno2;Ana;9.ºB\naluno10;Bruno;9.ºA\nfantasma;Carla;9.ºB\n");
  for (const char* asked : {"9B", "9º B", "9.ºb"}) {
    const ToolRun run = tool(dir, {"lista", "--turma", asked});
    EXPECT_EQ(run.status, 0) << asked << run.err;
    EXPECT_NE(run.out.find("aluno2"), std::string::npos) << asked;
    EXPECT_NE(run.out.find("fantasma"), std::string::npos) << asked;
    EXPECT_EQ(run.out.find("aluno10"), std::string::npos) << asked;
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"lista", "--turma", "9C"},
                                               {"exporta", "--turma", "9C"},
                                               {"grupo", "--turma", "9C"},
                                               {"painel", "--turma", "9C", "--porta", "1"}}) {
    const ToolRun run = tool(dir, args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_EQ(run.err, "tarvelin-relatorio: a turma 9C não está no cadastro; as turmas do cadastro são: 9.ºB, 9.ºA\n")
        << args[0];
  }
  std::filesystem::remove(dir.file("alunos.csv"));
  const ToolRun none = tool(dir, {"lista", "--turma", "9B"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "tarvelin-relatorio: a turma 9B não está no cadastro (não há cadastro com alunos: alunos.csv)\n");
}

}  // namespace

namespace {

TEST_F(Tool, CsvPtOpensInAPortugueseSpreadsheet) {
  write_file(dir, "alunos.csv", "arquivo;nome;turma\naluno2;\"Ana; a Conceição\";9A\n");
  const ToolRun run = tool(dir, {"exporta", "--formato", "csv-pt", "aluno2"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string header =
      "\xEF\xBB\xBF"
      "arquivo;nome_completo;turma;ano;data;sexo;escolaridade;grau_estudo;modo;"
      "posicao;indice;profissao;profissao_nome;pontos;sucesso_pct;nivel;sinais\r\n";
  ASSERT_EQ(run.out.substr(0, header.size()), header);
  const ArchiveReport r = read_archive_report(dir.file("aluno2.krk"));
  std::string percent = percent_text(r.ranked[0].percent);
  percent[percent.find('.')] = ',';
  const std::string first = "aluno2.krk;\"Ana; a Conceição\";9A;;" + date_text(r.modified) + ";F;2;6;Capacidade;1;" +
                            std::to_string(r.ranked[0].index) + ";Administração;Administração;" +
                            std::to_string(static_cast<long>(r.ranked[0].score)) + ";" + percent + ";Sup;";
  EXPECT_EQ(run.out.substr(header.size(), first.size()), first);
}

TEST_F(Tool, XlsxReadsBackWithNumbersDatesAndAFrozenHeader) {
  write_file(dir, "alunos.csv", "arquivo;nome;turma;data\naluno2;=Ana;9A;14/03/2026 09:30\n");
  // aluno10 answers 5 thirty times running: a sign in the answers.
  std::vector<std::pair<int, float>> fives;
  for (int q = 1; q <= 30; ++q) fives.emplace_back(q, 5.0f);
  ArchivedTest{.sex = 1, .study_grade = 3, .low = fives}.write(dir, "aluno10.krk");
  const ToolRun run = tool(dir, {"exporta", "--formato", "xlsx", "-o", "turma.xlsx"});
  EXPECT_EQ(run.status, 1) << "aluno3 is damaged";
  const std::string script =
      "import openpyxl, sys\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "t, p = wb['Testes'], wb['Profissões']\n"
      "print(t.max_row, p.max_row, t.freeze_panes, t.auto_filter.ref, p.auto_filter.ref)\n"
      "for row in t.iter_rows(min_row=1, max_row=4, values_only=True): print(repr(row[:11]))\n"
      "print(repr(t.cell(2, 16).value))\n"
      "print(repr([c.value for c in p[2]]))\n"
      "print('sinais', repr([t.cell(r, 17).value for r in range(1, 5)]))\n";
  write_file(dir, "ler.py", script);
  // Debian's python, which has python3-openpyxl, not whatever python is first on PATH.
  const std::string out =
      command_output("/usr/bin/python3 " + dir.file("ler.py") + " " + dir.file("turma.xlsx") + " 2>&1");
  const ArchiveReport two = read_archive_report(dir.file("aluno2.krk"));
  std::size_t listed = 0;
  for (const char* f : {"aluno2.krk", "aluno10.krk", "-x.krk"})
    listed += read_archive_report(dir.file(f)).ranked.size();
  EXPECT_NE(out.find("4 " + std::to_string(1 + listed) + " A2 A1:Q4 A1:J" + std::to_string(1 + listed) + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("('arquivo', 'nome', 'turma', 'ano', 'data', 'sexo', 'escolaridade', 'grau de estudo', 'modo', "
                     "'1ª profissão', '1ª sucesso %')"),
            std::string::npos)
      << out;
  // In a person's order; the roster's name as text, its date a date, numbers as numbers.
  EXPECT_NE(out.find("('-x.krk', None, None, None, datetime.datetime("), std::string::npos) << out;
  EXPECT_NE(out.find("('aluno2.krk', '=Ana', '9A', None, datetime.datetime(2026, 3, 14, 9, 30), 'F', 2, 6, "
                     "'Capacidade', 'Administração', " +
                     percent_text(two.ranked[0].percent) + ")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("'" + assessment_paragraph(two.assessment) + "'"), std::string::npos) << out;
  // The codes of the signs, as the CSV's last column has them; a test without any leaves the cell empty.
  std::string signs = "sinais ['sinais'";
  for (const char* f : {"-x.krk", "aluno2.krk", "aluno10.krk"}) {
    const std::string codes = sign_codes(read_archive_report(dir.file(f)));
    signs += ", " + (codes.empty() ? std::string("None") : "'" + codes + "'");
  }
  EXPECT_NE(signs.find("'sequencia_longa"), std::string::npos) << signs;
  EXPECT_NE(out.find(signs + "]\n"), std::string::npos) << out;

  // Through a link, as every -o: the file it leads to is the workbook, the link stays.
  std::filesystem::create_symlink("turma.xlsx", dir.file("atalho.xlsx"));
  EXPECT_EQ(tool(dir, {"exporta", "--formato", "xlsx", "-o", "atalho.xlsx", "aluno2"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("atalho.xlsx")));
  EXPECT_NE(
      command_output("/usr/bin/python3 " + dir.file("ler.py") + " " + dir.file("turma.xlsx") + " 2>&1").find("2 "),
      std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename() == ".tarvelin") continue;  // the tool's own state: the outputs log
    EXPECT_NE(e.path().filename().string().front(), '.') << "a temporary left: " << e.path();
  }
}

}  // namespace

namespace {

TEST_F(Tool, GrupoWritesTheClassPdfWhereAsked) {
  write_file(dir, "alunos.csv",
             "arquivo;nome;turma\naluno2;Ana Conceição;9A\naluno10;Bruno Lima;9B\neva;Eva Reis;9A\n");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* file;                // the PDF written
    std::vector<const char*> shown;  // in its text
    std::vector<const char*> left_out;
    const char* err;
  } cases[] = {
      {{"grupo"},
       1,
       "grupo.pdf",
       {"Turma 9A: 2 alunos", "Ana Conceição", "Bruno Lima", "Eva Reis", "-x ", "aluno3.krk danificado"},
       {},
       "tarvelin-relatorio: aluno3.krk: arquivo incompleto: 500 bytes"},
      {{"grupo", ".", "--turma", "9a", "-j", "2"},
       0,
       "grupo-9a.pdf",
       {"relatório da turma 9a", "Ana Conceição", "Eva Reis"},
       {"Bruno Lima", "-x ", "aluno3"},
       ""},
      {{"grupo", "--turma", "9B", "-o", "turma/b.pdf"}, 0, "turma/b.pdf", {"Bruno Lima"}, {"Ana"}, ""},
      {{"grupo", "vazio"}, 0, "grupo.pdf", {"0 testes."}, {"Ana"}, "nenhum teste arquivado (.krk) em vazio"},
      {{"grupo", "--turma", "9Z"},
       2,
       "grupo-9Z.pdf",
       {},
       {},
       "tarvelin-relatorio: a turma 9Z não está no cadastro; as turmas do cadastro são: 9A, 9B\n"},
  };
  std::filesystem::create_directory(dir.file("turma"));
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    std::filesystem::remove(dir.file(c.file));
    const ToolRun run = tool(dir, c.args);
    EXPECT_EQ(run.status, c.status) << line << "\n" << run.err;
    EXPECT_EQ(run.out, "") << line;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << line << "\n" << run.err;
    if (c.status == 2) {
      EXPECT_FALSE(file_exists(dir, c.file)) << line;
      continue;
    }
    ASSERT_TRUE(file_exists(dir, c.file)) << line;
    const std::string text = pdf_text(dir, read_file(dir, c.file));
    for (const char* s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << line << ": " << s << "\n" << text;
    for (const char* s : c.left_out) EXPECT_EQ(text.find(s), std::string::npos) << line << ": " << s << "\n" << text;
  }

  const ToolRun piped = tool(dir, {"grupo", "--turma", "9B", "-o", "-"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(pdf_text(dir, piped.out).find("Bruno Lima"), std::string::npos);

  const std::string on_terminal = tool_on_terminal(dir, {"grupo", "-o", "-"});
  EXPECT_NE(on_terminal.find("o PDF não vai para um terminal"), std::string::npos) << on_terminal;
  EXPECT_EQ(on_terminal.find("%PDF"), std::string::npos);

  const ToolRun nowhere = tool(dir, {"grupo", "nada"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("nada não é um diretório"), std::string::npos) << nowhere.err;
}

}  // namespace

namespace {

TEST_F(Tool, XlsxYearIsANumberWhereItIsOne) {
  write_file(dir, "alunos.csv", "arquivo;nome;turma;ano\naluno2;Ana;9A;2026\naluno10;Beto;9B;2026/2027\n-x;Xis;9C;9\n");
  ASSERT_EQ(tool(dir, {"exporta", "--formato", "xlsx", "-o", "turma.xlsx", "aluno2", "aluno10", "./-x.krk"}).status, 0);
  write_file(dir, "ler.py",
             "import openpyxl, sys\nt = openpyxl.load_workbook(sys.argv[1])['Testes']\n"
             "print(repr([(t.cell(r, 1).value, t.cell(r, 4).value) for r in range(2, t.max_row + 1)]))\n");
  const std::string out =
      command_output("/usr/bin/python3 " + dir.file("ler.py") + " " + dir.file("turma.xlsx") + " 2>&1");
  EXPECT_EQ(out, "[('aluno2.krk', 2026), ('aluno10.krk', '2026/2027'), ('-x.krk', 9)]\n");
}

TEST_F(Tool, CartaWritesTheLetterWithTheCounsellorOfTheSettingsOrTheOption) {
  write_file(dir, "alunos.csv", "arquivo;nome;turma\naluno2;Ana Conceição;9A\n");
  const std::filesystem::path state = open_tool_state_directory(dir.path());
  write_private_file(state / tool_state::kSettings, R"({"conselheiro": "Profa. Lia Reis, sala da orientação"})");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* file;
    std::vector<const char*> shown;
    const char* err;
  } cases[] = {
      {{"carta", "aluno2"}, 0, "aluno2-carta.pdf", {"Ana Conceição", "Com Profa. Lia Reis, sala da orientação."}, ""},
      {{"carta", "ALUNO2", "-o", "ana.pdf", "--conselheiro", "Prof. Davi"}, 0, "ana.pdf", {"Com Prof. Davi."}, ""},
      {{"carta", "aluno3"}, 1, nullptr, {}, "tarvelin-relatorio: aluno3.krk: arquivo incompleto: 500 bytes"},
  };
  for (const auto& c : cases) {
    const ToolRun run = tool(dir, c.args);
    EXPECT_EQ(run.status, c.status) << c.args[1] << run.err;
    if (*c.err == '\0') {
      EXPECT_EQ(run.err.find("tarvelin-relatorio:"), std::string::npos) << run.err;  // nothing said
    } else {
      EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    }
    if (!c.file) continue;
    const std::string text = pdf_text(dir, read_bytes(dir.file(c.file)));
    for (const char* shown : c.shown) EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
  // Each letter written is in the outputs log, with its student.
  const auto logged = read_outputs_log(dir.path());
  std::vector<std::string> letters;
  for (const OutputEntry& e : logged)
    if (e.subcommand == "carta")
      letters.push_back(std::filesystem::path(e.path).filename().string() + " " + std::to_string(e.students.size()));
  EXPECT_EQ(letters, (std::vector<std::string>{"aluno2-carta.pdf 1", "ana.pdf 1"}));
  write_private_file(state / tool_state::kSettings, "{");
  const ToolRun broken = tool(dir, {"carta", "aluno2"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("configuracao.json: não é um objeto JSON"), std::string::npos) << broken.err;
}

TEST_F(Tool, CartaOfAClassWritesALetterEachAndOneFileToPrintThemAll) {
  write_file(dir, "alunos.csv", "arquivo;nome;turma\naluno2;Ana Conceição;9.ºA\naluno10;Beto Lima;9.ºA\n-x;Xis;9B\n");
  const std::filesystem::path state = open_tool_state_directory(dir.path());
  write_private_file(state / tool_state::kSettings, R"({"escola": "Escola Rui Barbosa", "conselheiro": "Profa. Lia"})");
  const ToolRun run = tool(dir, {"carta", "--turma", "9A", "-o", "cartas"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("cartas"))) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"aluno10-carta.pdf", "aluno2-carta.pdf", "cartas-9A.pdf"}));
  const std::string ana = pdf_text(dir, read_bytes(dir.file("cartas/aluno2-carta.pdf")));
  for (const char* shown : {"Escola Rui Barbosa", "Ana Conceição", "Com Profa. Lia."})
    EXPECT_NE(ana.find(shown), std::string::npos) << shown << "\n" << ana;
  // The class in a person's order, a page each.
  const std::string all = pdf_text(dir, read_bytes(dir.file("cartas/cartas-9A.pdf")));
  EXPECT_LT(all.find("Ana Conceição"), all.find("Beto Lima"));
  EXPECT_EQ(all.find("Xis"), std::string::npos);
  EXPECT_NE(command_output("pdfinfo '" + dir.file("cartas/cartas-9A.pdf") + "'").find("Pages:           2\n"),
            std::string::npos);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* err;
  } refused[] = {
      {{"carta"}, 2, "tarvelin-relatorio: falta NOME (ou --turma T)"},
      {{"carta", "--turma", "8C", "-o", "cartas"}, 2, "tarvelin-relatorio: a turma 8C não está no cadastro"},
  };
  for (const auto& c : refused) {
    const ToolRun r = tool(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
}

}  // namespace

namespace {

// Each shape of CLI11's details comes out in Portuguese; one not known is
// left out rather than said in English.
TEST(UsageDetail, CliDetailsInPortuguese) {
  const std::pair<const char*, const char*> cases[] = {
      {"The following argument was not expected: 2025", "não se esperava: 2025"},
      {"The following arguments were not expected: a b", "não se esperava: a b"},
      {"--turma is required", "--turma é obrigatório"},
      {"--tarefas: Value 5000 not in range 0 to 1024", "--tarefas: o valor 5000 não está entre 0 e 1024"},
      {"--formato: xml not in {csv,json,xlsx}", "--formato: xml não é um de {csv,json,xlsx}"},
      {"--porta: 1 required N missing", "--porta: falta o valor (pede 1)"},
      {"--a requires --b", "--a requer --b"},
      {"--a excludes --b", "--a exclui --b"},
      {"--roster: File does not exist: x.csv", "--roster: o arquivo não existe: x.csv"},
  };
  for (const auto& [english, portuguese] : cases) EXPECT_EQ(detail_in_portuguese(english), portuguese) << english;
  EXPECT_EQ(detail_in_portuguese("Something CLI11 may say one day"), std::nullopt);
}

}  // namespace
