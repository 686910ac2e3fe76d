#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/counsellor/counsellor_fixture.h"

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The installed tool run in `dir`, its output to files (so standard error
// is no terminal).
ToolRun tool(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string program = std::string(VOCTEST_BIN_DIR) + "/tarvelin-relatorio";
  const std::string out = dir.file(".saida"), err = dir.file(".erros");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ToolRun run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_bytes(out);
  run.err = read_bytes(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

// The tool run in `dir` on a terminal of its own (standard output and
// error both): everything it wrote there.
std::string tool_on_terminal(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string program = std::string(VOCTEST_BIN_DIR) + "/tarvelin-relatorio";
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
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
  ::waitpid(pid, nullptr, 0);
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
      {{"exporta", "aluno2", "aluno10"}, 0, "aluno10.krk,M,2,3,Capacidade,1,", ""},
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
  EXPECT_EQ(csv.substr(0, csv.find('\r')), "arquivo,sexo,escolaridade,grau_estudo,modo,posicao,indice,profissao,pontos,sucesso_pct,nivel");
  std::size_t rows = 0;
  for (std::size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2)) ++rows;
  std::size_t ranked = 0;
  for (const char* f : {"aluno2.krk", "aluno10.krk", "-x.krk"}) ranked += read_archive_report(dir.file(f)).ranked.size();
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

TEST_F(Tool, PdfPerArchiveIntoTheDirectory) {
  std::filesystem::create_directory(dir.file("pdf"));
  const ToolRun run = tool(dir, {"pdf", "aluno2", "aluno10", "aluno3", "-o", "pdf"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("aluno3.krk: arquivo incompleto"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(dir, "pdf/aluno2.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(read_file(dir, "pdf/aluno10.pdf").substr(0, 5), "%PDF-");
  EXPECT_FALSE(file_exists(dir, "pdf/aluno3.pdf"));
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
