// tarvelin-sala as a school uses it: the real server, the real ring, and
// Debian's chromium driven by playwright-core (tests/lab/web/navegador.js).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/ring.h"
#include "tests/support/tmux.h"
#include "web/client.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::web;
using namespace voctest;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kServer = VOCTEST_BIN_DIR "/tarvelin-sala";
const std::string kLauncher = VOCTEST_BIN_DIR "/tarvelin";
// Taken from the path at compile time, so the source tree must still be in place when the test
// runs.
const fs::path kSource = fs::path(__FILE__).parent_path();
const fs::path kModules = kSource / "../../../lab/web/node_modules";

// A child process (in a process group of its own, ended with it) with its
// standard input and output on pipes.
class Child {
 public:
  // Both pipes are close-on-exec, so that no other child started later inherits their ends. dup2
  // clears that flag on descriptors 0 and 1, and these are what the new program keeps.
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    process_ = std::make_unique<ChildProcess>([&] {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // execv wants writable, null-terminated pointers, hence the copy of the arguments. It does
      // no search in PATH, so args[0] must be a path.
      std::vector<std::string> copy = args;
      std::vector<char*> argv;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails. It ends the child at once, so that it doesn't run on as a
      // second copy of the test; 127 is the shell's status for a command not found.
      _exit(127);
    });
    ::close(in[0]);
    ::close(out[1]);
    // The parent has closed the child's ends, so when the process exits read_line() sees the end
    // of the output instead of waiting for its timeout.
    to_ = in[1];
    from_ = out[0];
  }
  ~Child() {
    // Closing the input first lets a program that reads it see its end. The output stays open
    // until the process is gone, so that it can still write while it shuts down.
    if (to_ >= 0) ::close(to_);
    end(SIGTERM);
    ::close(from_);
  }
  // Sends `sig` (0: none) and waits for the process to end; its status.
  int end(int sig) {
    // The wait happens once and its status is kept. A test may therefore call end() itself and the
    // destructor again afterwards, without signalling a process that has already been waited for.
    if (!ended_) {
      if (sig != 0) ::kill(process_->pid(), sig);
      status_ = process_->wait();
      ended_ = true;
    }
    return status_;
  }
  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write");
  }
  // The next line of its output; throws after `timeout`.
  std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
    // A deadline for the whole line, not for each read: output that trickles in without a newline
    // can't extend it.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Looks in the buffer before reading, because one read may bring several lines. What follows
      // the newline stays there for the next call.
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      // The time left is checked before poll, since poll takes a negative timeout as "wait for
      // ever".
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("no answer in time");
      }
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("the process ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  pid_t pid() const { return process_->pid(); }

 private:
  std::unique_ptr<ChildProcess> process_;
  int to_ = -1, from_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string buffer_;
};

// The processes whose parent is `pid`.
std::vector<int> children_of(pid_t pid) {
  std::vector<int> out;
  // The kernel lists children under the thread that started them, so each thread of the process
  // has to be asked.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "children");
    for (int c; in >> c;) out.push_back(c);
  }
  return out;
}

// The server of a class directory on a free port of 127.0.0.1.
class Sala {
 public:
  explicit Sala(const std::string& dir, std::vector<std::string> extra = {}) {
    // Port 0 lets the kernel choose a free one, so that servers of several tests don't collide;
    // the addresses printed at the start tell which it became.
    std::vector<std::string> args{kServer, dir, "--porta", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = std::make_unique<Child>(args);
    // Reads the greeting until the counsellor's address appears, at most 8 lines. Reading stops
    // there, so the students' line has to come before it.
    for (int i = 0; i < 8 && counsellor_.empty(); ++i) {
      const std::string line = process_->read_line(std::chrono::seconds(20));
      const std::size_t http = line.find("http");
      // The students' address stands somewhere in a line with "alunos", while the counsellor's is
      // a line of its own that begins with "http" and carries the key.
      if (line.find("alunos") != std::string::npos && http != std::string::npos) students_ = line.substr(http);
      if (line.rfind("http", 0) == 0 && line.find("/professor?chave=") != std::string::npos) counsellor_ = line;
    }
    if (students_.empty() || counsellor_.empty()) throw std::runtime_error("the server printed no addresses");
    port_ = std::stoi(students_.substr(students_.rfind(':') + 1));
  }
  const std::string& students() const { return students_; }
  const std::string& counsellor() const { return counsellor_; }
  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  int end(int sig = SIGTERM) { return process_->end(sig); }

 private:
  std::unique_ptr<Child> process_;
  std::string students_, counsellor_;
  int port_ = 0;
};

// One request on a fresh connection to 127.0.0.1:port, its whole answer.
std::string raw_http(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Three seconds of silence end the reading too, for a server that keeps the connection open
      // after its answer.
      if (::poll(&p, 1, 3000) <= 0) break;
      char chunk[16384];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
      // After a 101 the connection stays open, so waiting for its end would cost the full timeout
      // each time. Once the header is complete, each pause of half a second ends the reading.
      if (out.find("\r\n\r\n") != std::string::npos && out.rfind("HTTP/1.1 101", 0) == 0) {
        // An upgraded connection: wait a little for the first frames, then go.
        pollfd more{fd, POLLIN, 0};
        if (::poll(&more, 1, 500) > 0) continue;
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

std::string upgrade_request(int port, const std::string& target, const std::string& origin) {
  std::string r = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // An empty origin leaves the header out altogether, which is a case of its own in the tests.
  if (!origin.empty()) r += "Origin: " + origin + "\r\n";
  return r + "\r\n";
}

// The browser, one page per student in a context of its own.
class Navegador {
 public:
  // Chromium through playwright-core; or another browser's driver of the same commands.
  explicit Navegador(const std::string& driver = "navegador.js")
      : node_({"/usr/bin/node", (kSource / driver).string()}) {}
  json call(json command) {
    node_.write_line(command.dump());
    const json answer = json::parse(node_.read_line());
    if (!answer.value("ok", false)) throw std::runtime_error(command.dump() + ": " + answer.value("erro", ""));
    return answer;
  }
  void open(const std::string& page, const std::string& url) {
    call({{"op", "abrir"}, {"pagina", page}, {"url", url}});
  }
  void close(const std::string& page) { call({{"op", "fechar"}, {"pagina", page}}); }
  // A tab of the same browser as `of` (its cookies), and a tab closed alone.
  void tab(const std::string& page, const std::string& of, const std::string& url) {
    call({{"op", "aba"}, {"pagina", page}, {"de", of}, {"url", url}});
  }
  void close_tab(const std::string& page) { call({{"op", "fechar_aba"}, {"pagina", page}}); }
  void code(const std::string& page, const std::string& code) {
    call({{"op", "codigo"}, {"pagina", page}, {"codigo", code}});
  }
  void type(const std::string& page, const std::string& text) {
    call({{"op", "teclas"}, {"pagina", page}, {"texto", text}});
  }
  void key(const std::string& page, const std::string& name) {
    call({{"op", "tecla"}, {"pagina", page}, {"nome", name}});
  }
  std::string wait_for(const std::string& page, const std::string& text, int ms = 30000) {
    return call({{"op", "esperar"}, {"pagina", page}, {"texto", text}, {"ms", ms}})["tela"];
  }
  json eval(const std::string& page, const std::string& js) {
    return call({{"op", "avaliar"}, {"pagina", page}, {"js", js}})["valor"];
  }
  json axe(const std::string& page, const std::vector<std::string>& excluded = {}) {
    return call({{"op", "axe"}, {"pagina", page}, {"sem_contraste", excluded}})["violacoes"];
  }

 private:
  Child node_;
};

std::string firefox_missing() {
  if (access("/usr/bin/firefox-esr", X_OK) != 0) return "no firefox-esr (Debian package firefox-esr)";
  if (!fs::exists(kModules / "puppeteer-core")) return "no puppeteer-core (scripts/deps.sh test)";
  return "";
}

// Returns the reason for skipping the browser tests, or an empty string when everything they need
// is installed.
std::string browser_missing() {
  if (access("/usr/bin/chromium", X_OK) != 0) return "no chromium (Debian package chromium)";
  if (access("/usr/bin/node", X_OK) != 0) return "no node";
  if (!fs::exists(kModules / "playwright-core") || !fs::exists(kModules / "axe-core")) {
    return "no playwright-core/axe-core (scripts/deps.sh test)";
  }
  return "";
}

// The keys of one whole test, the same at a terminal and in the browser:
// the logo, a new test, the 30 questions on studies, sex, the detailed
// analysis and its 180 answers, the Capacity mode, the archive's name.
struct Answers {
  std::string study;  // 30 of S/N
  char sex;
  std::string ratings;  // 180 digits (S, N or 5 in rapid analysis), question 143's among 1..3
  char analysis = 'd';  // 'd' detailed, 'r' rapid
};

// The same seed gives the same keys, so the terminal and the browser can each take the test apart
// from the other. With seed 7, question 3 on studies is 'n' because 21 % 3 is 0, the sex is 'f',
// the first rating is '7', and question 143 gets '1' + 1 = '2'.
Answers answers(int seed) {
  Answers a;
  for (int q = 1; q <= 30; ++q) a.study += (q * seed) % 3 == 0 ? 'n' : 's';
  a.sex = seed % 2 ? 'f' : 'm';
  for (int q = 1; q <= 180; ++q)
    a.ratings += q == 143 ? static_cast<char>('1' + seed % 3) : static_cast<char>('0' + (q * seed) % 10);
  return a;
}

// The same in rapid analysis: S, N or 5 for every question but 143.
Answers rapid_answers(int seed) {
  Answers a = answers(seed);
  a.analysis = 'r';
  for (int q = 1; q <= 180; ++q) {
    // The term q / 7 shifts the pattern every seven questions, so the answers don't merely repeat
    // in threes. With seed 4, question 1 gives 4 % 3 = 1, an 'N', and question 7 gives 29 % 3 = 2,
    // a '5'. Question 143 keeps the value that answers() gave it.
    if (q != 143) a.ratings[static_cast<std::size_t>(q - 1)] = "SN5"[(q * seed + q / 7) % 3];
  }
  return a;
}

// The archive the same answers give at a real terminal, saved as `name`.
std::string archive_in_tmux(const Answers& a, const std::string& name) {
  TempDir dir;
  TmuxPane pane("exec " + kLauncher, dir.path());
  // Types the keys only after the awaited text is on the screen. On a timeout the exception
  // carries the whole pane, which shows where the ring stood.
  auto step = [&](const std::string& wait, const std::string& keys) {
    if (!pane.wait_for(wait, std::chrono::seconds(30)))
      throw std::runtime_error("tmux: no " + wait + "\n" + pane.text());
    pane.type(keys);
  };
  step("PROFISSIONAL", "x");
  step("Deseja Teste:", "n");
  // The 30 answers go in without waiting for each question; the next step's wait for "Sexo:" shows
  // that all were taken.
  pane.type(a.study);
  step("Sexo:", std::string(1, a.sex));
  step("D: Detalhada", std::string(1, a.analysis));
  step("1-Gosta de", a.ratings);
  step("C -Capacidade", "c");
  step("Deseja Arquivar em Qual Nome: ?", name);
  pane.keys("Enter");
  // The archive is read only when the menu is back after the save, so that the file is complete.
  if (!pane.wait_for("Qual Opção Deseja:", std::chrono::seconds(30))) throw std::runtime_error(pane.text());
  return read_bytes(dir.file(name + ".krk"));
}

class SalaBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = browser_missing();
    // A skip in SetUp keeps the test's body from running, so a machine without the browser reports
    // the tests as skipped and not as failed.
    if (!missing.empty()) GTEST_SKIP() << missing;
    // Written first, because the codes are made for the students of this roster.
    std::ofstream(dir.file("alunos.csv")) << "arquivo;nome;turma\r\nana9a;Ana Souza;9A\r\nbeto9a;Beto Lima;9A\r\n";
    // The codes as the counsellor makes them, from the CSV of `codigos`.
    auto made = std::make_unique<Child>(std::vector<std::string>{kServer, "codigos", dir.path()});
    std::vector<std::string> rows;
    try {
      // Three lines: the header and one row for each of the two students.
      for (int i = 0; i < 3; ++i) rows.push_back(made->read_line());
    } catch (const std::exception& e) {
      // With signal 0, end() only waits, so the message shows the status with which the command
      // ended by itself.
      FAIL() << "codigos: " << e.what() << ", status " << made->end(0);
    }
    // read_line() cuts at the newline alone, so the carriage return of the CSV's line ending is
    // still there.
    ASSERT_EQ(rows[0], "arquivo;nome;turma;codigo\r");
    for (int i = 1; i < 3; ++i) {
      const std::string& row = rows[static_cast<std::size_t>(i)];
      // The key is what stands before the first semicolon and the code what follows the last, so
      // the name and class between them don't matter.
      const std::string key = row.substr(0, row.find(';'));
      std::string code = row.substr(row.rfind(';') + 1);
      if (!code.empty() && code.back() == '\r') code.pop_back();
      codes[key] = code;
    }
    EXPECT_EQ(made->end(0), 0);
  }

  std::string archive(const std::string& name) const { return read_bytes(dir.file(name)); }

  // Waits until the class directory holds `name` (collected within 2 s of a save).
  bool wait_for_archive(const std::string& name, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    // Looks every 50 ms instead of sleeping a fixed time, so a quick collection costs little and a
    // slow one is still caught.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(dir.file(name))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Through the page: from the code to the questions of the second phase.
  void start_test(Navegador& b, const std::string& page, const std::string& url, const std::string& code,
                  const Answers& a) {
    // Expects answers for the detailed analysis: it types 'd' whatever a.analysis holds. It stops
    // at the first rated question, so that each test decides how many ratings to send.
    b.open(page, url);
    b.code(page, code);
    b.wait_for(page, "PROFISSIONAL");
    b.type(page, "x");
    b.wait_for(page, "Deseja Teste:");
    b.type(page, "n");
    b.type(page, a.study);
    b.wait_for(page, "Sexo:");
    b.type(page, std::string(1, a.sex));
    b.wait_for(page, "D: Detalhada");
    b.type(page, "d");
    b.wait_for(page, "1-Gosta de");
  }

  // Takes the ratings still to be given, which may be just the remainder after an interruption.
  // The name is the one typed in the ring; the archive in the class directory is called after the
  // student.
  void finish_test(Navegador& b, const std::string& page, const std::string& ratings, const std::string& name) {
    b.type(page, ratings);
    b.wait_for(page, "C -Capacidade");
    b.type(page, "c");
    b.wait_for(page, "Deseja Arquivar em Qual Nome: ?");
    b.type(page, name);
    b.key(page, "Enter");
    b.wait_for(page, "Qual Opção Deseja:");
  }

  TempDir dir;
  // From the student's name in the roster, such as "ana9a", to the code that opens the test.
  std::map<std::string, std::string> codes;
};

// The expected archive comes from the same launcher in tmux, with no server involved. Equal bytes
// therefore show that page, server and pty together changed none of the keys.
TEST_F(SalaBrowserTest, AWholeTestThroughThePageArchivesWhatATerminalArchives) {
  const Answers a = answers(7);
  const std::string expected = archive_in_tmux(a, "ana");
  ASSERT_FALSE(expected.empty());

  Sala sala(dir.path());
  Navegador b;
  start_test(b, "ana", sala.students(), codes["ana9a"], a);
  // The page shows the whole 80x25 and keeps the keyboard in the terminal.
  EXPECT_EQ(b.eval("ana", "document.querySelectorAll('#terminal .xterm-rows > div').length"), 25);
  EXPECT_EQ(b.eval("ana", "document.activeElement.classList.contains('xterm-helper-textarea')"), true);
  // A click must not take the focus from the hidden text field through which xterm.js receives the
  // keys.
  EXPECT_EQ(b.eval("ana", "getComputedStyle(document.getElementById('terminal')).pointerEvents"), "none");
  finish_test(b, "ana", a.ratings, "qualquer");
  // The student typed "qualquer", yet the collected archive is named after the roster.
  ASSERT_TRUE(wait_for_archive("ana9a.krk", std::chrono::seconds(3)));
  EXPECT_EQ(archive("ana9a.krk"), expected);
  EXPECT_EQ(fs::status(dir.file("ana9a.krk")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(b.call({{"op", "erros"}, {"pagina", "ana"}})["erros"], json::array());  // the CSP blocked nothing

  // The counsellor sees it archived and opens its page in the panel, served here.
  b.open("prof", sala.counsellor());
  b.call({{"op", "esperar_seletor"}, {"pagina", "prof"}, {"seletor", "tr[data-aluno='ana9a'] td.arquivos a"}});
  b.call({{"op", "clicar"}, {"pagina", "prof"}, {"seletor", "tr[data-aluno='ana9a'] td.arquivos a"}});
  b.call({{"op", "esperar_seletor"}, {"pagina", "prof"}, {"seletor", "main h1"}});
  EXPECT_THAT(b.eval("prof", "location.pathname").get<std::string>(), HasSubstr("/painel/aluno/ana9a"));
  EXPECT_THAT(b.eval("prof", "document.body.innerText").get<std::string>(), HasSubstr("Ana Souza"));

  // Esc out of the ring: the closing page.
  b.key("ana", "Escape");
  b.call({{"op", "esperar_seletor"}, {"pagina", "ana"}, {"seletor", "#fim:not([hidden])"}});
  EXPECT_THAT(b.eval("ana", "document.getElementById('texto-fim').textContent").get<std::string>(),
              HasSubstr("O teste terminou"));
}

TEST_F(SalaBrowserTest, APageClosedMidTestAndOpenedAgainEndsInTheSameBytes) {
  const Answers a = answers(3);
  const std::string expected = archive_in_tmux(a, "beto");
  Sala sala(dir.path());
  Navegador b;
  start_test(b, "beto", sala.students(), codes["beto9a"], a);
  b.type("beto", a.ratings.substr(0, 99));
  b.wait_for("beto", "100-");
  b.close_tab("beto");
  // The ring waits; the same code in the same browser returns to the same question.
  b.tab("beto2", "beto", sala.students());
  b.code("beto2", codes["beto9a"]);
  b.wait_for("beto2", "100-");
  // Another computer's browser is told the code is in use, and starts nothing.
  b.open("vizinho", sala.students());
  b.code("vizinho", codes["beto9a"]);
  b.call({{"op", "esperar_seletor"}, {"pagina", "vizinho"}, {"seletor", "#mensagem:not(:empty)"}});
  EXPECT_THAT(b.eval("vizinho", "document.getElementById('mensagem').textContent").get<std::string>(),
              HasSubstr("em uso em outro computador"));
  b.close("vizinho");
  finish_test(b, "beto2", a.ratings.substr(99), "beto");
  ASSERT_TRUE(wait_for_archive("beto9a.krk", std::chrono::seconds(3)));
  EXPECT_EQ(archive("beto9a.krk"), expected);
}

// The server killed with kill -9 mid-test and started again: the same code
// brings the ring back to the question the student stood at, and the rest
// of the test archives what a test taken in one go does.
TEST_F(SalaBrowserTest, AServerKilledMidTestAndStartedAgainResumesAtTheQuestion) {
  const Answers a = answers(4);
  const std::string expected = archive_in_tmux(a, "ana");
  auto sala = std::make_unique<Sala>(dir.path());
  Navegador b;
  start_test(b, "ana", sala->students(), codes["ana9a"], a);
  b.type("ana", a.ratings.substr(0, 20));
  b.wait_for("ana", "21-");
  // Kept as it went: the server's log of her ring reached question 51.
  const fs::path log = dir.file(".tarvelin/progresso/616e613961.log");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_bytes(log).find("pergunta 51\n") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(read_bytes(log).find("pergunta 51\n"), std::string::npos) << read_bytes(log);
  sala->end(SIGKILL);
  sala = std::make_unique<Sala>(dir.path());

  b.open("prof", sala->counsellor());
  b.open("ana2", sala->students());
  b.code("ana2", codes["ana9a"]);
  b.wait_for("ana2", "21-");
  // Keys count once the ring is back: until then the server holds them back.
  const std::string state =
      "fetch('/professor/estado.json').then(r => r.json()).then(j => j.find(x => x.aluno == 'ana9a'))";
  json ana;
  const auto back = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < back) {
    ana = b.eval("prof", state);
    if (ana.value("retomando", true) == false && ana.value("texto", "") == "pergunta 51 de 210") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(ana.value("texto", ""), "pergunta 51 de 210") << ana.dump();
  ASSERT_FALSE(ana.value("retomando", true)) << ana.dump();
  finish_test(b, "ana2", a.ratings.substr(20), "ana");
  ASSERT_TRUE(wait_for_archive("ana9a.krk", std::chrono::seconds(3)));
  EXPECT_EQ(archive("ana9a.krk"), expected);
}

// Behind a proxy that refuses the WebSocket's upgrade the page goes on by
// long polling: the same screens, a page closed and opened again, and the
// archive a terminal saves for the same keys.
TEST_F(SalaBrowserTest, WithTheWebSocketRefusedThePageGoesOnByLongPollingToTheSameArchive) {
  const Answers a = answers(5);
  const std::string expected = archive_in_tmux(a, "ana");
  Sala sala(dir.path());
  Navegador b;
  const int port = b.call({{"op", "proxy_sem_websocket"}, {"alvo", sala.students()}})["porta"];
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  start_test(b, "ana", url, codes["ana9a"], a);
  const std::string polls =
      "performance.getEntriesByType('resource').filter((e) => e.name.includes('/sessao/saida')).length";
  EXPECT_GT(b.eval("ana", polls).get<int>(), 0);
  b.type("ana", a.ratings.substr(0, 99));
  b.wait_for("ana", "100-");
  b.close_tab("ana");
  b.tab("ana2", "ana", url);
  b.code("ana2", codes["ana9a"]);
  b.wait_for("ana2", "100-");
  finish_test(b, "ana2", a.ratings.substr(99), "ana");
  ASSERT_TRUE(wait_for_archive("ana9a.krk", std::chrono::seconds(3)));
  EXPECT_EQ(archive("ana9a.krk"), expected);
  b.key("ana2", "Escape");
  b.call({{"op", "esperar_seletor"}, {"pagina", "ana2"}, {"seletor", "#fim:not([hidden])"}});
  EXPECT_THAT(b.eval("ana2", "document.getElementById('texto-fim').textContent").get<std::string>(),
              HasSubstr("O teste terminou"));
  // The browser's own word on the refused upgrade is the only error (the CSP blocked nothing).
  const json errors = b.call({{"op", "erros"}, {"pagina", "ana2"}})["erros"];
  for (const json& e : errors) EXPECT_THAT(e.get<std::string>(), HasSubstr("Error during WebSocket handshake"));

  // A polling page hears the server's end as a WebSocket's does.
  b.open("beto", url);
  b.code("beto", codes["beto9a"]);
  b.wait_for("beto", "PROFISSIONAL");
  const int status = sala.end(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  b.call({{"op", "esperar_seletor"}, {"pagina", "beto"}, {"seletor", "#fim:not([hidden])"}});
  EXPECT_THAT(b.eval("beto", "document.getElementById('texto-fim').textContent").get<std::string>(),
              HasSubstr("servidor"));
}

// Home, End, Insert, Delete, PageUp, PageDown and F1-F12 pressed in the
// page reach the ring as the sequences of xterm.js and are read whole: in
// the start menu none of them is an Esc that ends the ring or a key that
// leaves the menu, and the menu still answers its keys afterwards.
TEST_F(SalaBrowserTest, EditingAndFunctionKeysLeaveTheStartMenuAsItWas) {
  Sala sala(dir.path());
  Navegador b;
  b.open("ana", sala.students());
  b.code("ana", codes["ana9a"]);
  b.wait_for("ana", "PROFISSIONAL");
  b.type("ana", "x");
  b.wait_for("ana", "Deseja Teste:");
  b.wait_for("ana", "I= Informa");
  for (const char* key : {"Home", "End", "Insert", "Delete", "PageUp", "PageDown", "F1", "F2", "F3", "F4", "F5", "F6",
                          "F7", "F8", "F9", "F10", "F11", "F12"}) {
    b.key("ana", key);
  }
  // The text was on the screen already, so this wait also returns at once if nothing changed. The
  // firmer proof is the menu's own key below, which is read after all the others.
  const std::string after = b.wait_for("ana", "Deseja Teste:");
  EXPECT_THAT(after, HasSubstr("N= Novo"));
  // The menu's own key, after them all, still starts a new test in the same ring.
  b.key("ana", "n");
  b.wait_for("ana", "01-Gosta de Estudar?");
  // The closing page would be visible if one of the keys had ended the ring.
  EXPECT_EQ(b.eval("ana", "document.getElementById('fim').hidden"), true);
  EXPECT_EQ(b.call({{"op", "erros"}, {"pagina", "ana"}})["erros"], json::array());
}

// Ctrl+C, Ctrl+\\, Ctrl+Z and Ctrl+S in the page end, stop or freeze
// nothing; with a selection on the page Ctrl+C copies it.
TEST_F(SalaBrowserTest, ControlKeysReachNothingAndCtrlCCopiesTheSelection) {
  Sala sala(dir.path());
  Navegador b;
  b.open("ana", sala.students());
  b.code("ana", codes["ana9a"]);
  b.wait_for("ana", "PROFISSIONAL");
  b.type("ana", "x");
  b.wait_for("ana", "I= Informa");
  for (const char* key : {"Control+c", "Control+Backslash", "Control+z", "Control+s", "Control+q", "Control+d"}) {
    b.key("ana", key);
  }
  // The menu answers its own key after them, in the same ring.
  b.key("ana", "n");
  b.wait_for("ana", "01-Gosta de Estudar?");
  EXPECT_EQ(b.eval("ana", "document.getElementById('fim').hidden"), true);

  // The page's help selected, then Ctrl+C: it is on the clipboard, and the ring goes on.
  b.eval("ana",
         "(() => { const r = document.createRange();"
         " r.selectNodeContents(document.getElementById('ajuda-teste'));"
         " getSelection().removeAllRanges(); getSelection().addRange(r); })()");
  EXPECT_EQ(b.eval("ana", "document.activeElement.classList.contains('xterm-helper-textarea')"), true);
  const std::string selected = b.eval("ana", "String(getSelection())");
  ASSERT_FALSE(selected.empty());
  b.key("ana", "Control+c");
  EXPECT_EQ(b.call({{"op", "area_de_transferencia"}, {"pagina", "ana"}})["texto"], selected);
  b.type("ana", "s");
  b.wait_for("ana", "02-");
  EXPECT_EQ(b.eval("ana", "document.getElementById('fim').hidden"), true);
  EXPECT_EQ(b.call({{"op", "erros"}, {"pagina", "ana"}})["erros"], json::array());
}

TEST_F(SalaBrowserTest, SigtermEndsEveryRingAndArchivesACompletedQuestionnaire) {
  Sala sala(dir.path());
  Navegador b;
  const Answers a = answers(5);
  start_test(b, "ana", sala.students(), codes["ana9a"], a);
  b.type("ana", a.ratings);
  b.wait_for("ana", "C -Capacidade");
  start_test(b, "beto", sala.students(), codes["beto9a"], answers(6));
  // end() returns when the server has exited, so the files below are in their final state and need
  // no waiting.
  const int status = sala.end(SIGTERM);
  // Exit status 0 shows that the server ended in its own way and was not simply killed by the
  // signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Ana's questionnaire was complete: archived, scored; Beto's was not: nothing.
  std::string listed;
  // Only for the message, to show what was there if the archive is missing.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) listed += e.path().string() + "\n";
  EXPECT_TRUE(fs::exists(dir.file("ana9a-auto.krk"))) << listed;
  EXPECT_FALSE(fs::exists(dir.file("beto9a-auto.krk")));
  EXPECT_FALSE(fs::exists(dir.file("beto9a.krk")));
  b.call({{"op", "esperar_seletor"}, {"pagina", "ana"}, {"seletor", "#fim:not([hidden])"}});
  EXPECT_THAT(b.eval("ana", "document.getElementById('texto-fim').textContent").get<std::string>(),
              HasSubstr("servidor"));
}

TEST_F(SalaBrowserTest, TwoStudentsAtOnceNeverSeeEachOthersFiles) {
  Sala sala(dir.path());
  Navegador b;
  // Different seeds give different answers, without which the comparison of the two archives below
  // would say nothing.
  const Answers first = answers(7), second = answers(4);
  start_test(b, "ana", sala.students(), codes["ana9a"], first);
  start_test(b, "beto", sala.students(), codes["beto9a"], second);
  finish_test(b, "ana", first.ratings, "segredo");
  ASSERT_TRUE(wait_for_archive("ana9a.krk"));
  finish_test(b, "beto", second.ratings, "meu");
  ASSERT_TRUE(wait_for_archive("beto9a.krk"));
  EXPECT_NE(archive("ana9a.krk"), archive("beto9a.krk"));
  // Beto's archive dialog lists his own archive alone: neither Ana's nor the class's.
  b.type("beto", "v");
  b.wait_for("beto", "C-Comentarios");
  b.type("beto", "a");
  b.wait_for("beto", "Deseja Relação dos Testes Arquivados S/N?");
  b.type("beto", "s");
  // The screen with the list is returned whole, so the names that must be absent are looked for in
  // the same text as the one that must be there.
  const std::string listed = b.wait_for("beto", "Qual  Arquivo Deseja");
  EXPECT_THAT(listed, HasSubstr("meu.krk"));
  EXPECT_THAT(listed, Not(HasSubstr("segredo")));
  EXPECT_THAT(listed, Not(HasSubstr("ana9a")));
}

TEST_F(SalaBrowserTest, AWrongCodeAForeignOriginOrNoCodeStartsNoProcess) {
  Sala sala(dir.path());
  const int port = sala.port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_THAT(raw_http(port, upgrade_request(port, "/sessao", origin)), HasSubstr("HTTP/1.1 400"));
  EXPECT_THAT(raw_http(port, upgrade_request(port, "/sessao", "http://mal.example")), HasSubstr("HTTP/1.1 403"));
  EXPECT_THAT(raw_http(port, upgrade_request(port, "/sessao", "")), HasSubstr("HTTP/1.1 403"));
  // The code in the address opens nothing: only the token of /entrar does.
  EXPECT_THAT(raw_http(port, upgrade_request(port, "/sessao?codigo=" + codes["ana9a"], origin)),
              HasSubstr("HTTP/1.1 400"));
  const auto enter = [&](const std::string& code, const std::string& from) {
    const std::string body = "codigo=" + code;
    return raw_http(port, "POST /entrar HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + from +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  };
  const std::string wrong = enter("ZZZZ2222", origin);
  EXPECT_THAT(wrong, HasSubstr("HTTP/1.1 422"));
  EXPECT_THAT(wrong, HasSubstr("\"codigo\""));
  EXPECT_THAT(enter(codes["ana9a"], "http://mal.example"), HasSubstr("HTTP/1.1 403"));
  EXPECT_EQ(children_of(sala.pid()), std::vector<int>{});

  // The page says a wrong code in words, and stays at the code.
  Navegador b;
  b.open("x", sala.students());
  b.code("x", "ZZZZ2222");
  b.call({{"op", "esperar_seletor"}, {"pagina", "x"}, {"seletor", "#mensagem:not(:empty)"}});
  EXPECT_THAT(b.eval("x", "document.getElementById('mensagem').textContent").get<std::string>(),
              HasSubstr("Código não reconhecido"));
  EXPECT_EQ(children_of(sala.pid()), std::vector<int>{});
  EXPECT_EQ(sala.end(SIGTERM), 0);
}

TEST_F(SalaBrowserTest, TheCounsellorsPageWantsItsKeyAndDropsItFromTheAddressBar) {
  Sala sala(dir.path());
  const int port = sala.port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  // Without a key, with a wrong one, and for the list's data as well as its page, the answer has
  // to be the same 403.
  EXPECT_THAT(raw_http(port, "GET /professor HTTP/1.1\r\n" + host), HasSubstr("HTTP/1.1 403"));
  EXPECT_THAT(raw_http(port, "GET /professor?chave=0123456789abcdef0123456789abcdef01234567 HTTP/1.1\r\n" + host),
              HasSubstr("HTTP/1.1 403"));
  EXPECT_THAT(raw_http(port, "GET /professor/estado.json HTTP/1.1\r\n" + host), HasSubstr("HTTP/1.1 403"));
  // A page from elsewhere (DNS rebinding) is refused whatever it asks.
  EXPECT_THAT(
      raw_http(port, "GET / HTTP/1.1\r\nHost: mal.example:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n"),
      HasSubstr("HTTP/1.1 403"));

  Navegador b;
  b.open("prof", sala.counsellor());
  // The address opened had the key in it. After loading it is gone, so it doesn't stay visible on
  // the counsellor's screen.
  EXPECT_EQ(b.eval("prof", "location.href"), "http://127.0.0.1:" + std::to_string(port) + "/professor");
  EXPECT_EQ(b.eval("prof", "document.cookie"), "");  // HttpOnly
  const std::string text = b.eval("prof", "document.body.innerText");
  EXPECT_THAT(text, HasSubstr("Ana Souza"));
  EXPECT_THAT(text, HasSubstr("não começou"));
  EXPECT_EQ(b.axe("prof"), json::array());

  // A student in the test shows on the list, live.
  start_test(b, "ana", sala.students(), codes["ana9a"], answers(2));
  b.call({{"op", "esperar_seletor"}, {"pagina", "prof"}, {"seletor", "tr[data-aluno='ana9a'] td.estado:not(:empty)"}});
  // The cell is filled from the beginning, so the wait above doesn't prove a change. This loop
  // reads it until the text differs from "não começou", for at most ten seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string state;
  while (std::chrono::steady_clock::now() < until) {
    state = b.eval("prof", "document.querySelector(\"tr[data-aluno='ana9a'] td.estado\").textContent");
    if (state != "não começou") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_NE(state, "não começou");
}

// Clicks every action of the counsellor's page in `counsellor` (a browser of
// its own) while a student takes the test in Chromium: each post is taken
// (never refused as another page's) and does what it says.
void click_every_action(Navegador& counsellor, Sala& sala, const std::string& code) {
  counsellor.call({{"op", "abrir"}, {"pagina", "prof"}, {"url", sala.counsellor()}});
  const std::string page = "http://127.0.0.1:" + std::to_string(sala.port()) + "/professor";
  Navegador student;
  student.open("ana", sala.students());
  student.code("ana", code);
  student.wait_for("ana", "PROFISSIONAL");
  const auto send = [&](const std::string& selector, const std::string& path) {
    return counsellor.call({{"op", "enviar"}, {"pagina", "prof"}, {"seletor", selector}, {"caminho", path}})["status"]
        .get<int>();
  };
  const auto text = [&] { return counsellor.eval("prof", "document.body.innerText").get<std::string>(); };

  // "Liberar o código", once the list shows the student's code held by their browser.
  counsellor.call(
      {{"op", "esperar_seletor"}, {"pagina", "prof"}, {"seletor", "tr[data-aluno='ana9a'] button.liberar:enabled"}});
  EXPECT_EQ(send("tr[data-aluno='ana9a'] button.liberar", "/professor/liberar"), 303);
  counsellor.call(
      {{"op", "esperar_seletor"}, {"pagina", "prof"}, {"seletor", "tr[data-aluno='ana9a'] button.liberar:disabled"}});

  // "Encerrar", once the list shows the student live.
  counsellor.call(
      {{"op", "esperar_seletor"}, {"pagina", "prof"}, {"seletor", "tr[data-aluno='ana9a'] button.encerrar:enabled"}});
  EXPECT_EQ(send("tr[data-aluno='ana9a'] button.encerrar", "/professor/encerrar"), 303);
  counsellor.call(
      {{"op", "esperar_seletor"}, {"pagina", "prof"}, {"seletor", "tr[data-aluno='ana9a'] button.encerrar:disabled"}});
  EXPECT_EQ(counsellor.eval("prof", "location.pathname"), "/professor");

  // "Código novo": the student's slip again, with a new code.
  EXPECT_EQ(send("tr[data-aluno='beto9a'] form[action='/professor/reimprimir'] button", "/professor/reimprimir"), 200);
  EXPECT_THAT(text(), HasSubstr("Beto Lima"));

  // "Fazer os códigos", in each of its formats.
  for (const char* format : {"pagina", "csv", "pdf"}) {
    SCOPED_TRACE(format);
    counsellor.call({{"op", "ir"}, {"pagina", "prof"}, {"url", page}});
    counsellor.call({{"op", "selecionar"}, {"pagina", "prof"}, {"seletor", "#formato"}, {"valor", format}});
    EXPECT_EQ(send("form.novos button", "/professor/codigos"), 200);
  }
  counsellor.call({{"op", "ir"}, {"pagina", "prof"}, {"url", page}});
  EXPECT_THAT(text(), HasSubstr("Ana Souza"));
}

TEST_F(SalaBrowserTest, EveryActionOfTheCounsellorsPageWorksInChromium) {
  Sala sala(dir.path());
  Navegador chromium;
  click_every_action(chromium, sala, codes["ana9a"]);
}

TEST_F(SalaBrowserTest, EveryActionOfTheCounsellorsPageWorksInFirefox) {
  const std::string missing = firefox_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  Sala sala(dir.path());
  Navegador firefox("navegador_firefox.js");
  click_every_action(firefox, sala, codes["ana9a"]);
}

// The page names its own origin to its own server alone, and an action
// posted from anywhere else (another origin, or none) is still refused.
TEST_F(SalaBrowserTest, TheCounsellorsActionsRefuseEveryOtherOrigin) {
  Sala sala(dir.path());
  const int port = sala.port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string key = sala.counsellor().substr(sala.counsellor().find("/professor"));
  const std::string visit = raw_http(port, "GET " + key + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_THAT(visit, HasSubstr("\r\nReferrer-Policy: no-referrer\r\n"));  // the key goes nowhere
  const std::size_t at = visit.find("Set-Cookie: ");
  ASSERT_NE(at, std::string::npos) << visit;
  const std::string cookie = visit.substr(at + 12, visit.find(';', at) - at - 12);
  const std::string page =
      raw_http(port, "GET /professor HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(page, HasSubstr("HTTP/1.1 200"));
  EXPECT_THAT(page, HasSubstr("\r\nReferrer-Policy: same-origin\r\n"));
  const auto post = [&](const std::string& origin) {
    const std::string body = "formato=csv";
    return raw_http(port, "POST /professor/codigos HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\n" +
                              (origin.empty() ? "" : "Origin: " + origin + "\r\n") +
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  };
  for (const std::string& origin :
       std::vector<std::string>{"http://mal.example", "null", "", "http://localhost:" + std::to_string(port),
                                "https://127.0.0.1:" + std::to_string(port)}) {
    EXPECT_THAT(post(origin), HasSubstr("HTTP/1.1 403")) << origin;
  }
  EXPECT_THAT(post("http://127.0.0.1:" + std::to_string(port)), HasSubstr("HTTP/1.1 200"));
}

TEST_F(SalaBrowserTest, TheStudentsPagesPassAxeWithTheTerminalsCellsLeftToTheirColours) {
  Sala sala(dir.path());
  Navegador b;
  b.open("ana", sala.students());
  // The page with the code is checked without exceptions; only the terminal's rows, once the test
  // runs, are left out of the contrast check.
  EXPECT_EQ(b.axe("ana"), json::array());
  b.code("ana", codes["ana9a"]);
  b.wait_for("ana", "PROFISSIONAL");
  // The terminal's cells keep the test's own colours, as the page says.
  EXPECT_EQ(b.axe("ana", {"#terminal .xterm-rows"}), json::array());
  EXPECT_THAT(b.eval("ana", "document.getElementById('ajuda-teste').textContent").get<std::string>(),
              HasSubstr("cores da tela são as do próprio teste"));
}

// A plain TEST without the browser fixture, so it runs also where chromium or node is missing and
// needs just openssl.
TEST(SalaOverTls, ServesHttpsWithTheSchoolsCertificateAndASecureCookie) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl";
  TempDir dir;
  std::ofstream(dir.file("alunos.csv")) << "arquivo;nome;turma\r\nana9a;Ana Souza;9A\r\n";
  // Makes a self-signed certificate for one day, with an unencrypted key so that nothing asks for
  // a passphrase.
  const std::string made = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                           dir.file("chave.pem") + " -out " + dir.file("cert.pem") + " 2>/dev/null";
  ASSERT_EQ(std::system(made.c_str()), 0);
  Sala sala(dir.path(), {"--certificado", dir.file("cert.pem"), "--chave-tls", dir.file("chave.pem")});
  EXPECT_EQ(sala.students().rfind("https://127.0.0.1:", 0), 0u) << sala.students();
  web::Client client("127.0.0.1", sala.port());
  client.use_tls();
  const std::optional<web::Reply> page = client.Get("/");
  ASSERT_TRUE(page) << client.error();
  EXPECT_EQ(page->status, 200);
  // The client already knows host and port, so only the path with its key is cut from the printed
  // address.
  const std::optional<web::Reply> key = client.Get(sala.counsellor().substr(sala.counsellor().find("/professor")));
  ASSERT_TRUE(key) << client.error();
  // The key is exchanged for a cookie by a redirect, and over TLS the cookie must be marked
  // Secure.
  EXPECT_EQ(key->status, 303);
  EXPECT_THAT(key->get_header_value("Set-Cookie"), HasSubstr("; Secure"));
  // A result other than npos would mean that the answer begins with a plain 200. An empty answer
  // passes as well, since a TLS server may simply hang up.
  EXPECT_EQ(raw_http(sala.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").rfind("HTTP/1.1 200", 0),
            std::string::npos);  // no plain HTTP beside it
}

// The accessible form, by keyboard alone: the code, the information, every
// question by its key and Enter, the review, the result. Each kind of page
// passes axe-core, and the archive is the one the same keys give in tmux.
TEST_F(SalaBrowserTest, TheAccessibleFormByKeyboardAloneArchivesWhatATerminalArchives) {
  const Answers a = answers(5);
  const std::string expected = archive_in_tmux(a, "ana");
  ASSERT_FALSE(expected.empty());
  Sala sala(dir.path());
  Navegador b;
  const auto on_page = [&](int position) {
    b.call({{"op", "esperar_seletor"},
            {"pagina", "f"},
            {"seletor", "input[name=passo][value='" + std::to_string(position) + "']"},
            {"estado", "attached"}});
  };
  const auto no_violations = [&](const char* where) {
    EXPECT_EQ(b.axe("f"), json::array()) << where;
    EXPECT_EQ(b.eval("f", "document.documentElement.lang"), "pt-BR") << where;
  };
  b.open("f", sala.students() + "acessivel/entrar");
  no_violations("the code's page");
  b.type("f", codes["ana9a"]);
  b.key("f", "Enter");
  on_page(0);
  no_violations("the information");
  b.key("f", "Enter");
  int position = 1;
  const auto answer = [&](char key, const char* check) {
    on_page(position);
    if (check) no_violations(check);
    if (position == 30 || position == 212) {
      EXPECT_EQ(b.eval("f", "document.getElementById('progresso').textContent"),
                position == 30 ? "pergunta 30 de 210" : "pergunta 210 de 210");
    }
    b.type("f", std::string(1, key));
    b.key("f", "Enter");
    ++position;
  };
  for (std::size_t i = 0; i < a.study.size(); ++i) answer(a.study[i], i == 0 ? "a yes/no question" : nullptr);
  answer(a.sex, "the sex");
  answer('d', "the analysis");
  for (std::size_t q = 0; q < a.ratings.size(); ++q) answer(a.ratings[q], q == 0 ? "a rated question" : nullptr);
  on_page(213);
  no_violations("the review");
  EXPECT_FALSE(fs::exists(dir.file("ana9a.krk"))) << "nothing is archived before the student ends the test";
  b.key("f", "Enter");
  b.call({{"op", "esperar_seletor"}, {"pagina", "f"}, {"seletor", "table tbody tr"}});
  no_violations("the result");
  const int rows = b.eval("f", "document.querySelectorAll('table tbody tr').length");
  EXPECT_TRUE(rows > 0 && rows <= 20) << rows << " rows: the first twenty, or every ranked one";
  ASSERT_TRUE(fs::exists(dir.file("ana9a.krk")));
  EXPECT_TRUE(archive("ana9a.krk") == expected) << "the form's archive differs from the terminal's";
  b.call({{"op", "clicar"}, {"pagina", "f"}, {"seletor", "a[href='/acessivel/comentarios']"}});
  // In the lab the assessment stays with the counsellor: the page says so.
  b.call({{"op", "esperar_seletor"}, {"pagina", "f"}, {"seletor", "h1"}});
  EXPECT_THAT(b.eval("f", "document.body.innerText").get<std::string>(),
              HasSubstr("Os comentários sobre o estudo ficam com o professor orientador."));
  no_violations("the comments");
  EXPECT_EQ(b.call({{"op", "erros"}, {"pagina", "f"}})["erros"], json::array());
  const auto sittings = read_bytes(dir.file(".tarvelin/sessoes.jsonl"));
  EXPECT_THAT(sittings, HasSubstr("\"versao\":\"acessivel\""));
  // The counsellor's page says which version the student took.
  b.open("prof", sala.counsellor());
  b.call({{"op", "esperar_seletor"}, {"pagina", "prof"}, {"seletor", "tr[data-aluno='ana9a'] td.versao"}});
  EXPECT_EQ(b.eval("prof", "document.querySelector(\"tr[data-aluno='ana9a'] td.versao\").textContent"), "acessível");
  EXPECT_EQ(b.eval("prof", "document.querySelector(\"tr[data-aluno='beto9a'] td.versao\").textContent"), "");
}

// The terminal's 25 rows of 80 all inside the window.
constexpr const char* kWholeScreenShown =
    "(() => { const r = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();"
    " return document.querySelectorAll('#terminal .xterm-rows > div').length === 25 && r.width > 0"
    " && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; })()";

// Whether the page reflows at a width of 320 CSS px (1280 px at 400 %): no
// scrolling sideways, and every heading, question, answer, link and button
// inside the width. What is wrong, or "".
const char* const kReflowCheck = R"((() => {
  const d = document.documentElement, width = d.clientWidth;
  const out = [];
  if (d.scrollWidth > width) out.push('scrollWidth ' + d.scrollWidth + ' > ' + width);
  for (const e of document.querySelectorAll('h1, h2, p, legend, label, input, button, a, table, li')) {
    if (e.type === 'hidden' || !e.getClientRects().length) continue;
    const r = e.getBoundingClientRect();
    if (r.left < 0 || r.right > width + 0.5) out.push(e.outerHTML.slice(0, 60) + ' ' + r.left + '..' + r.right);
  }
  return out.join('\n');
})())";

// A student whom the roster gives the accessible version is offered it after
// the code, the terminal one button away. The rapid analysis taken in it by
// keyboard at 400 % zoom ends in the terminal's archive, and the end page's
// letter for the family is this student's alone.
TEST_F(SalaBrowserTest, TheRosterOffersTheFormAndItsRapidAnalysisAt400PercentArchivesWhatATerminalArchives) {
  const Answers a = rapid_answers(4);
  const std::string expected = archive_in_tmux(a, "ana");
  ASSERT_FALSE(expected.empty());
  std::ofstream(dir.file("alunos.csv")) << "arquivo;nome;turma;acessivel\r\nana9a;Ana Souza;9A;sim\r\n"
                                           "beto9a;Beto Lima;9A;não\r\n";
  // With --comentarios the students see the assessment itself.
  Sala sala(dir.path(), {"--comentarios"});
  Navegador b;
  const auto open_narrow = [&](const std::string& page, const std::string& url) {
    b.call({{"op", "abrir"}, {"pagina", page}, {"url", url}, {"largura", 320}, {"altura", 256}});
  };
  const auto reflows = [&](const char* where) { EXPECT_EQ(b.eval("f", kReflowCheck).get<std::string>(), "") << where; };
  const auto on_page = [&](int position) {
    b.call({{"op", "esperar_seletor"},
            {"pagina", "f"},
            {"seletor", "input[name=passo][value='" + std::to_string(position) + "']"},
            {"estado", "attached"}});
  };

  open_narrow("f", sala.students());
  b.code("f", codes["ana9a"]);
  b.call({{"op", "esperar_seletor"}, {"pagina", "f"}, {"seletor", "#escolha:not([hidden])"}});
  EXPECT_EQ(b.eval("f", "document.querySelector('#escolha button').textContent"), "Versão acessível");
  EXPECT_EQ(b.eval("f", "document.activeElement.id"), "titulo-escolha");
  EXPECT_EQ(b.axe("f"), json::array());
  reflows("the offer");
  EXPECT_EQ(children_of(sala.pid()), std::vector<int>{}) << "no ring before the student chooses";
  b.key("f", "Tab");
  b.key("f", "Enter");
  on_page(0);
  reflows("the information");
  b.key("f", "Enter");
  int position = 1;
  // Each kind of page, and how many answers it offers.
  const std::map<int, std::pair<const char*, int>> kinds{
      {1, {"a yes/no question", 2}}, {31, {"the sex", 2}},       {32, {"the analysis", 2}},
      {33, {"a rapid question", 3}}, {175, {"question 143", 3}},
  };
  const auto answer = [&](char key) {
    on_page(position);
    if (const auto kind = kinds.find(position); kind != kinds.end()) {
      reflows(kind->second.first);
      EXPECT_EQ(b.eval("f", "document.querySelectorAll('fieldset input[type=radio]').length"), kind->second.second)
          << kind->second.first;
    }
    b.type("f", std::string(1, key));
    b.key("f", "Enter");
    ++position;
  };
  for (char c : a.study) answer(c);
  answer(a.sex);
  // The detailed scale's page first, then the analysis corrected to rapid.
  answer('d');
  on_page(33);
  reflows("a detailed question");
  EXPECT_EQ(b.eval("f", "document.querySelectorAll('fieldset input[type=radio]').length"), 10);
  b.call({{"op", "ir"}, {"pagina", "f"}, {"url", sala.students() + "acessivel?passo=32"}});
  position = 32;
  answer('r');
  for (char c : a.ratings) answer(c);
  on_page(213);
  reflows("the review");
  b.key("f", "Enter");
  b.call({{"op", "esperar_seletor"}, {"pagina", "f"}, {"seletor", "table tbody tr"}});
  reflows("the result");
  ASSERT_TRUE(fs::exists(dir.file("ana9a.krk")));
  EXPECT_TRUE(archive("ana9a.krk") == expected) << "the form's rapid archive differs from the terminal's";

  b.call({{"op", "clicar"}, {"pagina", "f"}, {"seletor", "a[href='/acessivel/comentarios']"}});
  b.call({{"op", "esperar_seletor"}, {"pagina", "f"}, {"seletor", "blockquote"}});
  reflows("the comments");
  b.call({{"op", "clicar"}, {"pagina", "f"}, {"seletor", "nav a[href='/acessivel']"}});
  b.call({{"op", "clicar"}, {"pagina", "f"}, {"seletor", "a[href='/acessivel/carta']"}});
  b.call({{"op", "esperar_seletor"}, {"pagina", "f"}, {"seletor", "a[href='/acessivel/carta.pdf']"}});
  EXPECT_EQ(b.eval("f", "document.querySelector('h1').textContent"), "O teste vocacional de Ana Souza");
  EXPECT_EQ(b.axe("f"), json::array());
  reflows("the letter");
  EXPECT_EQ(b.call({{"op", "erros"}, {"pagina", "f"}})["erros"], json::array());

  // Another student's cookie, or none, reaches nothing of Ana's letter.
  open_narrow("g", sala.students() + "acessivel/entrar");
  EXPECT_EQ(b.eval("g", kReflowCheck).get<std::string>(), "") << "the code's page";
  b.code("g", codes["beto9a"]);
  b.call({{"op", "esperar_seletor"}, {"pagina", "g"}, {"seletor", "input[name=passo]"}, {"estado", "attached"}});
  for (const std::string page : {"g", "h"}) {
    if (page == "h") b.open("h", sala.students() + "acessivel/entrar");
    for (const char* target : {"acessivel/carta", "acessivel/carta.pdf"}) {
      const json got = b.call({{"op", "ir"}, {"pagina", page}, {"url", sala.students() + target}});
      EXPECT_THAT(got["html"].get<std::string>(), Not(HasSubstr("Ana Souza"))) << page << " " << target;
    }
  }
  EXPECT_THAT(b.eval("h", "location.pathname").get<std::string>(), "/acessivel/entrar");

  // The terminal stays within reach of the same student, in the same browser.
  b.tab("t", "f", sala.students());
  b.code("t", codes["ana9a"]);
  b.call({{"op", "clicar"}, {"pagina", "t"}, {"seletor", "#terminal-mesmo"}});
  b.wait_for("t", "PROFISSIONAL");
}

// Closing the page loses nothing: the same code goes on where the student was.
// On a phone (Chromium's emulation: touch, 390x844) the code offers both
// versions, the accessible form first in big targets, and a whole test is
// taken there by taps alone, to the archive a terminal saves.
TEST_F(SalaBrowserTest, OnATouchScreenTheFormComesFirstAndAWholeTestByTapsArchivesWhatATerminalArchives) {
  const Answers a = answers(6);
  const std::string expected = archive_in_tmux(a, "ana");
  ASSERT_FALSE(expected.empty());
  Sala sala(dir.path());
  Navegador b;
  const auto tap = [&](const std::string& selector) {
    b.call({{"op", "tocar"}, {"pagina", "f"}, {"seletor", selector}});
  };
  b.call({{"op", "abrir"}, {"pagina", "f"}, {"url", sala.students()}, {"movel", true}});
  ASSERT_EQ(b.eval("f", "matchMedia('(pointer: coarse)').matches"), true);
  tap("#codigo");
  b.type("f", codes["ana9a"]);  // the slip's code, on the phone's own keyboard
  tap("#form-codigo button");
  b.call({{"op", "esperar_seletor"}, {"pagina", "f"}, {"seletor", "#escolha:not([hidden])"}});
  EXPECT_EQ(b.eval("f", "document.querySelector('#escolha button').textContent"), "Versão acessível");
  EXPECT_EQ(b.eval("f", "document.getElementById('escolha-toque').hidden"), false);
  EXPECT_GE(b.eval("f", "document.querySelector('#escolha button').getBoundingClientRect().height").get<double>(), 48);
  EXPECT_GE(b.eval("f", "document.getElementById('terminal-mesmo').getBoundingClientRect().height").get<double>(), 48);
  EXPECT_EQ(children_of(sala.pid()), std::vector<int>{}) << "no ring before the student chooses";
  tap("#form-acessivel button");
  int position = 0;
  const auto on_page = [&] {
    b.call({{"op", "esperar_seletor"},
            {"pagina", "f"},
            {"seletor", "input[name=passo][value='" + std::to_string(position) + "']"},
            {"estado", "attached"}});
  };
  on_page();
  tap("main form button[type=submit]");
  const auto answer = [&](char key) {
    ++position;
    on_page();
    tap(std::string("fieldset input[type=radio][value='") + key + "' i]");
    tap("main form button[type=submit]");
  };
  for (const char c : a.study) answer(c);
  answer(a.sex);
  answer('d');
  for (const char c : a.ratings) answer(c);
  ++position;
  on_page();
  tap("main form button[type=submit]");
  b.call({{"op", "esperar_seletor"}, {"pagina", "f"}, {"seletor", "table tbody tr"}});
  ASSERT_TRUE(fs::exists(dir.file("ana9a.krk")));
  EXPECT_TRUE(archive("ana9a.krk") == expected) << "the archive of the taps differs from the terminal's";
  EXPECT_EQ(b.call({{"op", "erros"}, {"pagina", "f"}})["erros"], json::array());
}

// A student on a phone who picks the terminal gets the test's keys on the
// screen: digits, S, N, Enter, Esc and the arrows reach the ring by taps.
TEST_F(SalaBrowserTest, OnATouchScreenTheTerminalComesWithTheTestsKeysOnTheScreen) {
  Sala sala(dir.path());
  Navegador b;
  const auto tap = [&](const std::string& selector) {
    b.call({{"op", "tocar"}, {"pagina", "t"}, {"seletor", selector}});
  };
  b.call({{"op", "abrir"}, {"pagina", "t"}, {"url", sala.students()}, {"movel", true}});
  b.code("t", codes["beto9a"]);
  b.call({{"op", "esperar_seletor"}, {"pagina", "t"}, {"seletor", "#escolha:not([hidden])"}});
  tap("#terminal-mesmo");
  b.wait_for("t", "PROFISSIONAL");
  EXPECT_EQ(b.eval("t", "document.getElementById('teclas-tela').hidden"), false);
  EXPECT_EQ(b.eval("t", "[...document.querySelectorAll('#teclas-tela button')].map((k) => k.textContent).join(' ')"),
            "1 2 3 4 5 6 7 8 9 0 S N ← ↑ ↓ → Esc Enter");
  EXPECT_EQ(b.eval("t",
                   "[...document.querySelectorAll('#teclas-tela button')].every((k) => {"
                   " const r = k.getBoundingClientRect(); return r.width >= 48 && r.height >= 48"
                   " && r.right <= innerWidth && r.bottom <= innerHeight; })"),
            true);
  tap("#teclas-tela [data-tecla=enter]");
  b.wait_for("t", "Deseja Teste:");
  for (const char* arrow : {"seta-cima", "seta-baixo", "seta-esquerda", "seta-direita"})
    tap(std::string("#teclas-tela [data-tecla=") + arrow + "]");
  tap("#teclas-tela [data-tecla=N]");
  b.wait_for("t", "01-Gosta de Estudar?");
  tap("#teclas-tela [data-tecla=S]");
  b.wait_for("t", "02-");
  // The whole 80x25 stays on the phone's screen.
  EXPECT_EQ(b.eval("t", kWholeScreenShown), true);
  tap("#teclas-tela [data-tecla=esc]");
  b.call({{"op", "esperar_seletor"}, {"pagina", "t"}, {"seletor", "#fim:not([hidden])"}});
  EXPECT_EQ(b.call({{"op", "erros"}, {"pagina", "t"}})["erros"], json::array());
}

// At 200 % on a school's 1366x768 screen, and on a 1024x600 netbook, the
// page shows the whole 80x25.
TEST_F(SalaBrowserTest, TheWholeScreenShowsAt200PercentAndOnANetbook) {
  Sala sala(dir.path());
  Navegador b;
  const struct {
    const char* what;
    int width, height;
    const char* student;  // one each: a code is one browser's while its ring runs
  } screens[] = {{"1366x768 at 200 %", 683, 384, "ana9a"}, {"a 1024x600 netbook", 1024, 600, "beto9a"}};
  for (const auto& s : screens) {
    b.call({{"op", "abrir"}, {"pagina", s.what}, {"url", sala.students()}, {"largura", s.width}, {"altura", s.height}});
    b.code(s.what, codes[s.student]);
    b.wait_for(s.what, "PROFISSIONAL");
    EXPECT_EQ(
        b.eval(s.what, "new Promise((done) => setTimeout(() => done(" + std::string(kWholeScreenShown) + "), 300))"),
        true)
        << s.what;
    b.close(s.what);
  }
}

TEST_F(SalaBrowserTest, TheAccessibleFormResumesWithTheSameCode) {
  Sala sala(dir.path());
  Navegador b;
  const auto on_page = [&](const std::string& page, int position) {
    b.call({{"op", "esperar_seletor"},
            {"pagina", page},
            {"seletor", "input[name=passo][value='" + std::to_string(position) + "']"},
            {"estado", "attached"}});
  };
  b.open("f", sala.students() + "acessivel/entrar");
  b.type("f", codes["beto9a"]);
  b.key("f", "Enter");
  on_page("f", 0);
  b.key("f", "Enter");
  for (int position = 1; position <= 5; ++position) {
    on_page("f", position);
    b.type("f", "s");
    b.key("f", "Enter");
  }
  on_page("f", 6);
  b.close_tab("f");
  b.tab("g", "f", sala.students() + "acessivel/entrar");
  b.code("g", codes["beto9a"]);
  on_page("g", 6);
  EXPECT_EQ(b.eval("g", "document.getElementById('progresso').textContent"), "pergunta 6 de 210");
  // Another computer's browser is told the code is in use.
  b.open("k", sala.students() + "acessivel/entrar");
  b.code("k", codes["beto9a"]);
  b.call({{"op", "esperar_seletor"}, {"pagina", "k"}, {"seletor", "#erro"}});
  EXPECT_THAT(b.eval("k", "document.getElementById('erro').textContent").get<std::string>(),
              HasSubstr("em uso em outro computador"));
  // A wrong code opens nothing.
  b.open("h", sala.students() + "acessivel/entrar");
  b.code("h", "ZZZZZZZZ");
  b.call({{"op", "esperar_seletor"}, {"pagina", "h"}, {"seletor", "#erro"}});
  EXPECT_EQ(b.eval("h", "location.pathname"), "/acessivel/entrar");
}

}  // namespace
