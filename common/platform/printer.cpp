/*
 * Carries printed CP850 text to a file or device named by the environment, or to CUPS through
 * `lp`. For a named target, write opens it on first use and sends the bytes straight on; for CUPS
 * it only gathers UTF-8 in memory, and end_job submits the whole. Failures surface as the device
 * fault error.
 */
#include "common/platform/printer.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/cp850.h"
#include "base/errors.h"

extern char** environ;

namespace voctest::common {

using namespace base;

namespace {

[[noreturn]] void device_fault() { throw ConsoleError(error::device_fault); }

// write may take only part of the bytes or be interrupted by a signal, so the loop drops what was
// taken and goes on with the rest.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A queue that is stopped or refuses jobs would take the job from lp and
// then keep it unprinted. When CUPS cannot be asked, lp decides.
bool cups_destination_stopped() {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (!dest) return false;
  const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
  const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
  const bool stopped =
      (state && std::string_view(state) == "5") || (accepting && std::string_view(accepting) == "false");
  cupsFreeDests(1, dest);
  return stopped;
}

// Runs `lp` with the job on its standard input; true when it took the job.
bool submit_to_cups(const std::string& job) {
  int in[2];
  // Close-on-exec keeps the pipe's write end out of lp, which would otherwise hold its own input
  // open and never see the end of it. The dup2 copy on standard input stays open.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char lp[] = "lp";
  char* argv[] = {lp, nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, "lp", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    return false;
  }
  const bool written = write_all(in[1], job);
  ::close(in[1]);
  // The write end is closed before this wait; lp reads until end of file, so waiting first could
  // block both sides.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

PrinterSink::PrinterSink() {
  if (const char* target = std::getenv("TARVELIN_PRINTER")) target_ = target;
}

PrinterSink::~PrinterSink() {
  if (fd_ >= 0) ::close(fd_);
}

void PrinterSink::write(std::string_view cp850_bytes) {
  if (target_.empty()) {
    job_ += utf8_from_cp850(cp850_bytes);
    return;
  }
  if (fd_ < 0) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) device_fault();
    // A line printer on a character device expects its own code page.
    struct stat st {};
    device_takes_cp850_ = fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode);
  }
  const std::string text = device_takes_cp850_ ? std::string(cp850_bytes) : utf8_from_cp850(cp850_bytes);
  if (!write_all(fd_, text)) {
    ::close(fd_);
    // Marks the descriptor as closed, so that the destructor does not close it again and a later
    // write reopens the target.
    fd_ = -1;
    device_fault();
  }
}

void PrinterSink::end_job() {
  if (!target_.empty()) {
    // Nothing was written since the last job, so there is nothing to hand over.
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) device_fault();
    return;
  }
  if (job_.empty()) return;
  const std::string job = std::move(job_);
  // Emptied before submitting, so a job that fails is not sent again along with the next one.
  job_.clear();
  if (cups_destination_stopped() || !submit_to_cups(job)) device_fault();
}

}  // namespace voctest::common
