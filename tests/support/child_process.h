#pragma once

#include <sys/types.h>

#include <functional>

// A process that a test starts, in a process group of its own (with
// `terminal`, a session of its own on a new pseudo-terminal), so that the
// test can end it and all it started: when the object goes, whatever
// happened in the test, the group is killed and the process reaped.
class ChildProcess {
 public:
  // Forks; the child runs `body`, which execs or _exits. With `terminal`,
  // *terminal is the pseudo-terminal's master side.
  explicit ChildProcess(const std::function<void()>& body, int* terminal = nullptr);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  explicit operator bool() const { return pid_ > 0; }
  // Blocks until the child has ended; its wait status. What it left
  // running in its group is killed before it is reaped, while its number
  // still names the group.
  int wait();
  // SIGKILL to the whole group (then wait()).
  void kill_group();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Ends every process of the session `leader` (a tmux pane's, whose
// programs are not the test's children) with SIGKILL and blocks until each
// is gone.
void kill_session(pid_t leader);
