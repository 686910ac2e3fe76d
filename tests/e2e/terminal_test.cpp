// The terminal under signals, job control, a file-size limit, a hang-up and
// keys beyond the plain ones, with the real programs in a tmux pane. Afterwards
// a shell in the same pane finds the terminal as it left it: the same `stty -a`,
// the normal screen with its own output on it, the cursor shown.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "common/platform/program_location.h"
#include "tests/evaluation/evaluation_fixture.h"
#include "tests/support/ring.h"
#include "tests/support/tmux.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::evaluation;

namespace {

using namespace std::chrono_literals;

// Polls until `read` gives `expected`; the last value read.
template <typename Read>
std::string eventually(Read read, const std::string& expected, std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string value = read();
  while (value != expected && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    value = read();
  }
  return value;
}

// The files of a directory with their contents.
std::map<std::string, std::string> directory_contents(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files[e.path().filename().string()] = read_bytes(e.path().string());
  return files;
}

bool wait_for_file(const std::string& path, std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (!read_bytes(path).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

struct SignalCase {
  const char* name;
  const char* key;  // the key that sends it, or nullptr for kill
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << "SIG" << c.name; }

// An interactive shell in an 80 x 25 pane whose terminal type knows the
// modified function keys.
class ShellPane {
 public:
  ShellPane() : pane("PS1='$ ' TERM=tmux-256color exec bash --norc --noprofile", dir.path()) {
    run("stty -a > before; echo AN''TES");  // the quotes keep the command line from matching
    EXPECT_TRUE(pane.wait_for("ANTES\n")) << pane.text();
  }
  void run(const std::string& line) {
    pane.type(line);
    pane.keys("Enter");
  }
  // Starts a program of the ring; its exit status (or 148 when it stops)
  // goes to the file "status".
  void start(const std::string& program) { run(std::string(VOCTEST_BIN_DIR "/") + program + "; echo $? > status"); }
  // The key of a signal case, or the signal sent to the running `program`.
  void send(const SignalCase& c, const std::string& program) {
    if (c.key) {
      pane.keys(c.key);
      return;
    }
    const int pid = program_pid(program);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, c.signal), 0);
  }
  int program_pid(const std::string& program) {
    const std::string command = "pgrep -n -P " + std::to_string(pane.pid()) + " -x " + program + " > pid";
    if (std::system(("cd " + dir.path() + " && " + command).c_str()) != 0) return 0;
    return std::atoi(read_bytes(dir.file("pid")).c_str());
  }
  // What the shell finds once the program has ended or stopped.
  void expect_terminal_given_back(const std::string& marker) {
    run("stty -a > " + marker + "; echo " + marker + "-''FIM");
    ASSERT_TRUE(pane.wait_for(marker + "-FIM\n")) << pane.text();
    EXPECT_EQ(read_bytes(dir.file(marker)), read_bytes(dir.file("before")));
    EXPECT_EQ(pane.pane_format("#{alternate_on}"), "0");
    EXPECT_EQ(pane.pane_format("#{cursor_flag}"), "1");
    EXPECT_NE(pane.text().find("ANTES\n"), std::string::npos) << "the shell's own screen is back:\n" << pane.text();
  }

  TempDir dir;
  TmuxPane pane;
};

class EndingSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignal, EndsTheProgramAndGivesTheTerminalBack) {
  const SignalCase& c = GetParam();
  ShellPane shell;
  shell.start("tarvelin");
  ASSERT_TRUE(shell.pane.wait_for("PROFISSIONAL")) << shell.pane.text();
  shell.send(c, "tarvelin");
  ASSERT_TRUE(wait_for_file(shell.dir.file("status"))) << shell.pane.text();
  EXPECT_EQ(read_bytes(shell.dir.file("status")), std::to_string(128 + c.signal) + "\n");
  shell.expect_terminal_given_back("after");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(SignalCase{"QUIT", "C-\\\\", SIGQUIT}, SignalCase{"INT", "C-c", SIGINT},
                                           SignalCase{"XFSZ", nullptr, SIGXFSZ}, SignalCase{"USR1", nullptr, SIGUSR1},
                                           SignalCase{"USR2", nullptr, SIGUSR2}, SignalCase{"ALRM", nullptr, SIGALRM}),
                         [](const ::testing::TestParamInfo<SignalCase>& p) { return std::string(p.param.name); });

class StopSignal : public ::testing::TestWithParam<SignalCase> {};

// Ctrl+Z, and the signals of a read or a change of the terminal's settings
// from the background (sent here by hand), stop the program with the
// terminal given back; SIGSTOP, which nothing catches, leaves the terminal
// to the shell as it is. fg brings the same screen and every mode the
// program had set, so that an arrow key is a key again and not an Esc.
TEST_P(StopSignal, StopsAndFgBringsBackTheScreenAndItsModes) {
  const SignalCase& c = GetParam();
  ShellPane shell;
  shell.start("tarvelin");
  ASSERT_TRUE(shell.pane.wait_for("PROFISSIONAL")) << shell.pane.text();
  shell.pane.keys("x");
  ASSERT_TRUE(shell.pane.wait_for("I= Informa")) << shell.pane.text();
  const std::string menu = shell.pane.text_with_colours();
  const std::string modes = shell.pane.modes();

  shell.send(c, "dalvo1");
  ASSERT_TRUE(wait_for_file(shell.dir.file("status"))) << shell.pane.text();
  EXPECT_EQ(read_bytes(shell.dir.file("status")), std::to_string(128 + c.signal) + "\n") << "stopped";
  if (c.signal != SIGSTOP) shell.expect_terminal_given_back("stopped");

  shell.run("fg; echo $? > status-fg");
  EXPECT_EQ(eventually([&] { return shell.pane.text_with_colours(); }, menu), menu);
  EXPECT_EQ(eventually([&] { return shell.pane.modes(); }, modes), modes);

  shell.pane.keys("Up");
  shell.pane.keys("i");
  EXPECT_TRUE(shell.pane.wait_for("INFORMA")) << shell.pane.text();
  shell.pane.keys("Escape");
  EXPECT_EQ(eventually([&] { return shell.pane.text_with_colours(); }, menu), menu);
  shell.pane.keys("Escape");
  ASSERT_TRUE(wait_for_file(shell.dir.file("status-fg"))) << shell.pane.text();
  EXPECT_EQ(read_bytes(shell.dir.file("status-fg")), "0\n");
  shell.expect_terminal_given_back("after");
}

INSTANTIATE_TEST_SUITE_P(JobControl, StopSignal,
                         ::testing::Values(SignalCase{"TSTP", "C-z", SIGTSTP}, SignalCase{"TTIN", nullptr, SIGTTIN},
                                           SignalCase{"TTOU", nullptr, SIGTTOU}, SignalCase{"STOP", nullptr, SIGSTOP}),
                         [](const ::testing::TestParamInfo<SignalCase>& p) { return std::string(p.param.name); });

// Sent on in the background after Ctrl+Z, the program stops again before
// it draws on the shell's screen, and waits there for fg.
TEST(JobControl, BgStopsItAgainUntilFg) {
  ShellPane shell;
  shell.start("tarvelin");
  ASSERT_TRUE(shell.pane.wait_for("PROFISSIONAL")) << shell.pane.text();
  shell.pane.keys("x");
  ASSERT_TRUE(shell.pane.wait_for("I= Informa")) << shell.pane.text();
  const std::string menu = shell.pane.text_with_colours();
  shell.pane.keys("C-z");
  ASSERT_TRUE(wait_for_file(shell.dir.file("status"))) << shell.pane.text();

  shell.run("bg; wait %1; echo $? > status-bg");
  ASSERT_TRUE(wait_for_file(shell.dir.file("status-bg"))) << shell.pane.text();
  EXPECT_EQ(read_bytes(shell.dir.file("status-bg")), std::to_string(128 + SIGTTOU) + "\n");
  shell.expect_terminal_given_back("bg");

  shell.run("fg");
  EXPECT_EQ(eventually([&] { return shell.pane.text_with_colours(); }, menu), menu);
  shell.pane.keys("i");
  EXPECT_TRUE(shell.pane.wait_for("INFORMA")) << shell.pane.text();
}

// Under a file-size limit below the size of the files they write, a write
// fails as on a full disk: told, nothing on disk changed, the program goes
// on. The limit's signal kills nothing.
TEST(FileSizeLimit, ASaveOverItIsToldAndTheResultsComeBack) {
  ShellPane shell;
  write_file(shell.dir, "pro.dat", record_bytes(answered_test(2, 5), kProfessions));
  const auto before = directory_contents(shell.dir);
  shell.run("ulimit -f 20; " + ring_program_path(VOCTEST_BIN_DIR "/tarvelin", "dalvo2").string() +
            "; echo $? > status");
  ASSERT_TRUE(shell.pane.wait_for("V -Vontade    ou    C -Capacidade")) << shell.pane.text();
  shell.pane.type("c");
  ASSERT_TRUE(shell.pane.wait_for("Deseja Arquivar em Qual Nome: ?")) << shell.pane.text();
  shell.pane.type("ana");
  shell.pane.keys("Enter");
  ASSERT_TRUE(shell.pane.wait_for("Nao Foi Possivel Gravar ana.krk: Arquivo Grande Demais")) << shell.pane.text();
  EXPECT_TRUE(directory_contents(shell.dir) == before) << "no archive, no temporary";

  shell.pane.keys("Space");
  ASSERT_TRUE(shell.pane.wait_for("Qual Opção Deseja:")) << shell.pane.text();
  EXPECT_FALSE(std::filesystem::exists(shell.dir.file("status"))) << "still running";
  EXPECT_TRUE(directory_contents(shell.dir) == before);
}

TEST(FileSizeLimit, TheLaunchersStateFileOverItIsReported) {
  ShellPane shell;
  const auto before = directory_contents(shell.dir);
  shell.run("ulimit -f 20; " VOCTEST_BIN_DIR "/tarvelin; echo $? > status");
  ASSERT_TRUE(shell.pane.wait_for("PROFISSIONAL")) << shell.pane.text();
  shell.pane.keys("x");
  ASSERT_TRUE(shell.pane.wait_for("Disk full")) << shell.pane.text();
  ASSERT_TRUE(shell.pane.wait_for("Hit any key to return to system")) << shell.pane.text();
  shell.pane.keys("x");
  ASSERT_TRUE(wait_for_file(shell.dir.file("status"))) << shell.pane.text();
  EXPECT_EQ(read_bytes(shell.dir.file("status")), "1\n");
  EXPECT_FALSE(std::filesystem::exists(shell.dir.file("pro.dat")));
}

bool process_ended(int pid, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip, state;
    if (!(stat >> skip >> skip >> state) || state == "Z") return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Started with SIGHUP blocked, as some launchers do, the program learns of
// the closed terminal from its input alone.
TEST(HangUp, ClosedTerminalEndsAProgramThatBlocksSighup) {
  TempDir dir;
  const std::string launcher =
      "exec perl -MPOSIX -e '"
      "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGHUP)) or die;"
      "my $pid = fork() // die; if (!$pid) { exec @ARGV; exit 127 }"
      "open(my $f, \">\", \"pid\"); print $f $pid; close $f;"
      "waitpid($pid, 0); open($f, \">\", \"status\"); print $f ($? & 127 ? \"signal \" . ($? & 127) : $? >> 8);"
      "' " VOCTEST_BIN_DIR "/tarvelin";
  TmuxPane pane(launcher, dir.path());
  ASSERT_TRUE(pane.wait_for("PROFISSIONAL")) << pane.text();
  ASSERT_TRUE(wait_for_file(dir.file("pid")));
  const int pid = std::atoi(read_bytes(dir.file("pid")).c_str());
  ASSERT_GT(pid, 0);
  pane.close_terminal();
  const bool ended = process_ended(pid, 10s);
  if (!ended) kill(pid, SIGKILL);
  EXPECT_TRUE(ended) << "the program goes on after the terminal closed";
  ASSERT_TRUE(wait_for_file(dir.file("status")));
  EXPECT_EQ(read_bytes(dir.file("status")), "129");
}

// Keys without a character that the plain PC keys do not cover still are
// keys: each ends the start logo.
class KeyAtTheLogo : public ::testing::TestWithParam<const char*> {};

TEST_P(KeyAtTheLogo, EndsIt) {
  TempDir dir;
  TmuxPane pane("TERM=tmux-256color exec " VOCTEST_BIN_DIR "/tarvelin", dir.path());
  ASSERT_TRUE(pane.wait_for("PROFISSIONAL")) << pane.text();
  pane.keys(GetParam());
  EXPECT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyAtTheLogo,
                         ::testing::Values("F11", "F12", "BTab", "S-F1", "C-F10", "M-F5", "C-S-F2", "C-Left", "M-x",
                                           "-l €"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name;
                           for (const char* c = p.param; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name == "l" ? std::string("EuroSign") : name;
                         });

// Alt+X arrives as Esc and X; it must not read as the Esc that leaves.
TEST(AltKey, IsNotAnEscInTheStartMenu) {
  TempDir dir;
  TmuxPane pane("TERM=tmux-256color exec " VOCTEST_BIN_DIR "/tarvelin", dir.path());
  ASSERT_TRUE(pane.wait_for("PROFISSIONAL")) << pane.text();
  pane.keys("x");
  ASSERT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
  pane.keys("M-x");
  pane.keys("i");
  EXPECT_TRUE(pane.wait_for("INFORMA")) << pane.text();
}

}  // namespace

// Under TERM=xterm, Home from tmux is "\e[1~", which xterm's description
// lacks: read whole, it is Home, and an unknown sequence is no key; neither
// is the Esc that leaves.
TEST(EscapeSequence, UnknownToTheTerminalsDescriptionIsNotAnEscInTheStartMenu) {
  TempDir dir;
  TmuxPane pane("TERM=xterm exec " VOCTEST_BIN_DIR "/tarvelin", dir.path());
  ASSERT_TRUE(pane.wait_for("PROFISSIONAL")) << pane.text();
  pane.keys("x");
  ASSERT_TRUE(pane.wait_for("Deseja Teste:")) << pane.text();
  pane.keys("Home");
  pane.keys("End");
  pane.keys("IC");
  pane.keys("F12");
  pane.type("\x1b[99~");
  pane.type("\x1b[[B");
  pane.keys("i");
  EXPECT_TRUE(pane.wait_for("INFORMA")) << pane.text();
  EXPECT_NE(pane.pid(), 0) << "still running";
}
