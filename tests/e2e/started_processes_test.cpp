// What a test starts ends with it: a child's whole group, a pane's whole
// session, also processes that ignore the hang-up and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/evaluation/evaluation_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/tmux.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::evaluation;

namespace {

using namespace std::chrono_literals;

// Running: there and not a zombie that waits for its parent.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'Z';
}

// The process number that `file` comes to hold.
pid_t pid_written_to(const std::string& file) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

// A process that only SIGKILL ends, started in the background.
const char* kStubborn = "trap '' HUP TERM INT; sleep 1000 & echo $! > stubborn; wait";

TEST(StartedProcesses, AChildsGroupGoesWithIt) {
  TempDir dir;
  pid_t stubborn = 0;
  {
    ChildProcess child([&] {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      ::execl("/bin/sh", "sh", "-c", kStubborn, static_cast<char*>(nullptr));
    });
    stubborn = pid_written_to(dir.file("stubborn"));
    ASSERT_GT(stubborn, 0);
    EXPECT_TRUE(running(stubborn));
  }
  EXPECT_FALSE(running(stubborn));
}

TEST(StartedProcesses, APanesSessionGoesWithIt) {
  TempDir dir;
  pid_t stubborn = 0;
  {
    TmuxPane pane(kStubborn, dir.path());
    stubborn = pid_written_to(dir.file("stubborn"));
    ASSERT_GT(stubborn, 0);
    EXPECT_TRUE(running(stubborn));
    pane.close_terminal();  // as when the pane goes mid-test: the hang-up alone leaves it running
  }
  EXPECT_FALSE(running(stubborn));
}

}  // namespace
