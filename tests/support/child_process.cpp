#include "tests/support/child_process.h"

#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Field `field` of /proc/PID/stat (5 the process group, 6 the session).
pid_t stat_field(const std::string& pid, int field) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::size_t at = name_end + 2;
  for (int f = 3; f < field; ++f) {
    at = line.find(' ', at);
    if (at == std::string::npos) return -1;
    ++at;
  }
  return static_cast<pid_t>(std::atol(line.c_str() + at));
}

// SIGKILL to every process whose `field` is `id` but `spared`, and a
// blocking wait until each has ended (they need not be the test's
// children).
void kill_every(int field, pid_t id, pid_t spared = 0) {
  std::vector<int> ending;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(proc)) {
      const std::string name = e->d_name;
      if (name.find_first_not_of("0123456789") != std::string::npos || stat_field(name, field) != id) continue;
      const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
      if (pid == spared) continue;
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (::kill(pid, SIGKILL) == 0 && fd >= 0) {
        ending.push_back(fd);
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
    ::closedir(proc);
  }
  for (const int fd : ending) {
    pollfd ended{fd, POLLIN, 0};
    ::poll(&ended, 1, 10000);
    ::close(fd);
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::function<void()>& body, int* terminal) {
  const pid_t test = ::getpid();
  pid_ = terminal ? ::forkpty(terminal, nullptr, nullptr, nullptr) : ::fork();
  if (pid_ != 0) {
    // Also in the parent, so that the group exists before either goes on.
    if (pid_ > 0 && !terminal) ::setpgid(pid_, pid_);
    return;
  }
  if (!terminal) ::setpgid(0, 0);  // forkpty's child leads a session of its own already
  // A test binary that crashes or is killed, run by hand without the
  // suite's wrapper, takes its child along.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != test) ::_exit(127);
  body();
  ::_exit(127);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) kill_group();
}

int ChildProcess::wait() {
  if (pid_ <= 0 || reaped_) return status_;
  // Ended but not yet reaped, it keeps its number, and with it its group's.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  kill_every(5, pid_, pid_);
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status_;
}

void ChildProcess::kill_group() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  wait();
}

void kill_session(pid_t leader) {
  if (leader > 0) kill_every(6, leader);
}
