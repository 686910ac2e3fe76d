// What a test starts ends with it: a child's whole group, a pane's whole
// session, also processes that ignore the hang-up and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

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

// The whole output and exit status of a shell command.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return {"popen failed", -1};
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
  const int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

const std::string kContain = VOCTEST_BIN_DIR "/voctest_contain";

// A test that leaves a stubborn daemon behind, or runs past its time,
// fails naming what was left, and nothing of it stays.
TEST(ContainedTest, EndsWhatATestLeftAndFailsNamingIt) {
  struct Case {
    const char* name;
    const char* seconds;
    const char* command;
    const char* said;
  };
  const Case cases[] = {
      {"daemon", "60", "(setsid sh stubborn.sh &); sleep 0.2", "processo deixado pelo teste"},
      {"past its time", "1", "sh stubborn.sh & wait", "passou de 1 s"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::ofstream(dir.file("stubborn.sh")) << kStubborn << "\n";
    const auto started = std::chrono::steady_clock::now();
    const auto [out, status] = run("cd " + dir.path() + " && " + kContain + " " + c.seconds + " " + dir.file("tmp") +
                                   " sh -c '" + c.command + "'");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.name;
    EXPECT_NE(status, 0) << c.name << ": " << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << c.name << ": " << out;
    const pid_t stubborn = pid_written_to(dir.file("stubborn"));
    ASSERT_GT(stubborn, 0) << c.name;
    EXPECT_FALSE(running(stubborn)) << c.name;
  }
  // A test that ends all it started passes as it is.
  TempDir dir;
  EXPECT_EQ(run(kContain + " 60 " + dir.file("tmp") + " sh -c 'sleep 0.1 & wait; exit 0'").second, 0);
  EXPECT_EQ(run(kContain + " 60 " + dir.file("tmp") + " sh -c 'exit 3'").second, 3);
}

// The suite's last check names a process of the build tree and one whose
// directory a test removed, and ends both; with neither it passes.
TEST(NoProcessLeft, NamesAndEndsWhatTheSuiteLeft) {
  const std::string script =
      (std::filesystem::path(__FILE__).parent_path() / "../support/no_process_left.py").lexically_normal().string();
  TempDir build, tmp;
  std::filesystem::copy_file("/bin/sleep", build.file("sleep"));
  std::filesystem::permissions(build.file("sleep"), std::filesystem::perms::owner_all);
  std::filesystem::create_directory(tmp.file("run"));
  ChildProcess from_build([&] { ::execl(build.file("sleep").c_str(), "sleep", "1000", static_cast<char*>(nullptr)); });
  ChildProcess in_removed([&] {
    if (::chdir(tmp.file("run").c_str()) != 0) ::_exit(126);
    ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
  });
  // Both have started (the copy runs from the build tree) and the directory is gone.
  const auto until = std::chrono::steady_clock::now() + 20s;
  std::error_code ec;
  while (std::filesystem::read_symlink("/proc/" + std::to_string(from_build.pid()) + "/exe", ec) !=
             std::filesystem::path(build.file("sleep")) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  while (std::filesystem::read_symlink("/proc/" + std::to_string(in_removed.pid()) + "/cwd", ec) !=
             std::filesystem::path(tmp.file("run")) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  std::filesystem::remove(tmp.file("run"));

  const auto [out, status] = run("python3 " + script + " " + build.path() + " " + tmp.path());
  EXPECT_EQ(status, 1) << out;
  for (const pid_t pid : {from_build.pid(), in_removed.pid()}) {
    EXPECT_NE(out.find("pid " + std::to_string(pid) + ","), std::string::npos) << out;
  }
  EXPECT_NE(out.find("cwd " + tmp.file("run") + " (deleted)"), std::string::npos) << out;
  for (ChildProcess* child : {&from_build, &in_removed}) {
    const int ended = child->wait();
    EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM) << ended;
  }
  EXPECT_EQ(run("python3 " + script + " " + build.path() + " " + tmp.path()).second, 0);
}

}  // namespace
