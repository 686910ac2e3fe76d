// Runs one test command and ends whatever it leaves behind.
//
//   voctest_contain SECONDS TMPDIR COMMAND [ARG...]
//
// This process is the subreaper of everything the command starts, so a
// process whose parent went (a daemon such as tmux's server, the orphans of
// a test binary that crashed or was killed) comes back to it instead of to
// init. Once the command has ended, or has run SECONDS and been killed, the
// processes still there are named on standard error and ended (SIGTERM,
// then SIGKILL after a short grace), and the run fails. TMPDIR is the tests'
// temporary directory, so that the suite's final check knows their files.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

pid_t g_child = 0;

// Ctrl+C or ctest's own end of the run reaches the test too.
extern "C" void pass_on(int sig) {
  if (g_child > 0) ::kill(g_child, sig);
}

std::vector<pid_t> children() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) out.push_back(pid);
  }
  return out;
}

std::string link_of(pid_t pid, const char* what) {
  std::error_code ec;
  const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/" + what, ec);
  return ec ? "?" : target.string();
}

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Reaps what has ended; true once no child at all is left.
bool reap_all() {
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    return pid < 0 && errno == ECHILD;
  }
}

// Waits up to `grace` for every child to go by itself.
bool all_gone_within(std::chrono::milliseconds grace) {
  const auto until = Clock::now() + grace;
  while (!reap_all()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Ends every child and, as each one's own children come back here, theirs.
void end_all(int sig) {
  for (const pid_t pid : children()) ::kill(pid, sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "uso: voctest_contain SEGUNDOS TMPDIR COMANDO [ARGUMENTO...]\n");
    return 2;
  }
  const int seconds = std::atoi(argv[1]);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::mkdir(argv[2], 0700);
  ::setenv("TMPDIR", argv[2], 1);

  const pid_t parent = ::getpid();
  g_child = ::fork();
  if (g_child < 0) {
    std::perror("voctest_contain: fork");
    return 2;
  }
  if (g_child == 0) {
    // Should this process be killed outright, the test does not go on alone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(125);
    ::execvp(argv[3], argv + 3);
    std::fprintf(stderr, "voctest_contain: %s: %s\n", argv[3], std::strerror(errno));
    ::_exit(127);
  }
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, pass_on);

  int status = 0;
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, g_child, 0));
  pollfd done{ended, POLLIN, 0};
  int ready = -1;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    ready = left > 0 ? ::poll(&done, 1, static_cast<int>(left)) : 0;
  } while (ready < 0 && errno == EINTR);
  bool failed = false;
  if (ready == 0) {
    std::fprintf(stderr, "voctest_contain: o teste passou de %d s e foi terminado\n", seconds);
    ::kill(g_child, SIGKILL);
    failed = true;
  }
  while (::waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
  }
  g_child = 0;

  // What the test ended itself may take a moment to go (tmux's server after kill-server).
  if (!all_gone_within(std::chrono::seconds(2))) {
    for (const pid_t pid : children()) {
      std::fprintf(stderr, "voctest_contain: processo deixado pelo teste: pid %d, exe %s, cwd %s: %s\n", pid,
                   link_of(pid, "exe").c_str(), link_of(pid, "cwd").c_str(), command_line(pid).c_str());
    }
    failed = true;
    end_all(SIGTERM);
    if (!all_gone_within(std::chrono::milliseconds(500))) {
      // A process caught in a loop that only flags SIGTERM, and what it started.
      const auto until_killed = Clock::now() + std::chrono::seconds(10);
      do {
        end_all(SIGKILL);
      } while (!all_gone_within(std::chrono::milliseconds(100)) && Clock::now() < until_killed);
    }
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  return failed && code == 0 ? 1 : code;
}
