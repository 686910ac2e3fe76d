// The terminal under signals, job control, a hang-up and keys beyond the
// plain ones, with the real programs in a tmux pane. Afterwards a shell in
// the same pane finds the terminal as it left it: the same `stty -a`, the
// normal screen with its own output on it, the cursor shown.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/ring.h"
#include "tests/support/tmux.h"

namespace {

using namespace std::chrono_literals;

bool wait_for_file(const std::string& path, std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (!read_bytes(path).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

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

struct SignalCase {
  const char* name;
  const char* key;  // the key that sends it, or nullptr for kill
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << "SIG" << c.name; }

class EndingSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignal, EndsTheProgramAndGivesTheTerminalBack) {
  const SignalCase& c = GetParam();
  ShellPane shell;
  shell.start("tarvelin");
  ASSERT_TRUE(shell.pane.wait_for("PROFISSIONAL")) << shell.pane.text();
  if (c.key) {
    shell.pane.keys(c.key);
  } else {
    const int pid = shell.program_pid("tarvelin");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, c.signal), 0);
  }
  ASSERT_TRUE(wait_for_file(shell.dir.file("status"))) << shell.pane.text();
  EXPECT_EQ(read_bytes(shell.dir.file("status")), std::to_string(128 + c.signal) + "\n");
  shell.expect_terminal_given_back("after");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(SignalCase{"QUIT", "C-\\\\", SIGQUIT}, SignalCase{"INT", "C-c", SIGINT},
                                           SignalCase{"XFSZ", nullptr, SIGXFSZ}, SignalCase{"USR1", nullptr, SIGUSR1},
                                           SignalCase{"USR2", nullptr, SIGUSR2}, SignalCase{"ALRM", nullptr, SIGALRM}),
                         [](const ::testing::TestParamInfo<SignalCase>& p) { return std::string(p.param.name); });

TEST(JobControl, CtrlZGivesTheTerminalBackAndFgRedrawsTheSameScreen) {
  ShellPane shell;
  shell.start("tarvelin");
  ASSERT_TRUE(shell.pane.wait_for("PROFISSIONAL")) << shell.pane.text();
  shell.pane.keys("x");
  ASSERT_TRUE(shell.pane.wait_for("I= Informa")) << shell.pane.text();
  const std::string menu = shell.pane.text_with_colours();

  shell.pane.keys("C-z");
  ASSERT_TRUE(wait_for_file(shell.dir.file("status"))) << shell.pane.text();
  EXPECT_EQ(read_bytes(shell.dir.file("status")), std::to_string(128 + SIGTSTP) + "\n") << "stopped";
  shell.expect_terminal_given_back("stopped");

  shell.run("fg; echo $? > status-fg");
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (shell.pane.text_with_colours() != menu && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(shell.pane.text_with_colours(), menu);
  EXPECT_EQ(shell.pane.pane_format("#{alternate_on}"), "1");

  shell.pane.keys("Escape");
  ASSERT_TRUE(wait_for_file(shell.dir.file("status-fg"))) << shell.pane.text();
  EXPECT_EQ(read_bytes(shell.dir.file("status-fg")), "0\n");
  shell.expect_terminal_given_back("after");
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
