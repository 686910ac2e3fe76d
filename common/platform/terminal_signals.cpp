#include "common/platform/terminal_signals.h"

#include <termios.h>
#include <unistd.h>
#include <csignal>

#include <cstring>

namespace voctest::common::terminal_signals {

namespace {

volatile sig_atomic_t g_ending_signal = 0;
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_continued = 0;  // SIGCONTs seen
sig_atomic_t g_continued_taken = 0;     // the count when the program last looked
// Read by the fault handler: what puts the terminal back.
char g_reset_sequence[kFaultResetCapacity + 1];
volatile sig_atomic_t g_reset_length = 0;
struct termios g_saved_termios;
volatile sig_atomic_t g_have_termios = 0;

// Signals from outside that end the program (besides the real-time ones and
// a SIGXFSZ that another process sends): the next key poll unwinds to main,
// which restores the terminal.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,
                                  SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGSTKFLT, SIGPWR};
// Faults of the program itself: the terminal is put back at once, then the
// signal does what it would have done.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Job control: Ctrl+Z, and a read or a change of the terminal's settings
// from the background (or the same signals sent by hand).
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

extern "C" void on_ending_signal(int sig) { g_ending_signal = sig; }

// The system sends SIGXFSZ to the process whose own write went past the
// file-size limit (as a signal from itself); that write fails with EFBIG
// and the program reports it. The same signal from elsewhere ends it.
extern "C" void on_file_size_signal(int sig, siginfo_t* info, void*) {
  if (info && info->si_code == SI_USER && info->si_pid == getpid()) return;
  g_ending_signal = sig;
}

extern "C" void on_stop_signal(int sig) { g_stop_signal = sig; }
extern "C" void on_continue_signal(int) { g_continued = g_continued + 1; }
extern "C" void on_resize_signal(int) { g_resized = 1; }

extern "C" void on_fatal_signal(int sig) {
  if (g_reset_length > 0) {
    ssize_t ignored = write(STDOUT_FILENO, g_reset_sequence, static_cast<size_t>(g_reset_length));
    (void)ignored;
  }
  if (g_have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  signal(sig, SIG_DFL);
  raise(sig);
}

// `flags` without SA_RESTART: a blocked poll wakes up.
void handle(int sig, void (*handler)(int), int flags = 0) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

// Another process group holds the terminal. A terminal that is gone has no
// owner, and the program finds out from its input.
bool in_background() {
  const pid_t owner = tcgetpgrp(STDIN_FILENO);
  return owner > 0 && owner != getpgrp();
}

// The default action of a stop signal, the program's handler again after it.
void stop_once(int sig) {
  struct sigaction plain {
  }, own{};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(sig, &plain, &own);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, sig);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(sig);
  sigaction(sig, &own, nullptr);
}

}  // namespace

void install() {
  for (int sig : kEndingSignals) handle(sig, on_ending_signal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) handle(sig, on_ending_signal);
  struct sigaction file_size {};
  file_size.sa_sigaction = on_file_size_signal;
  sigemptyset(&file_size.sa_mask);
  file_size.sa_flags = SA_SIGINFO;
  sigaction(SIGXFSZ, &file_size, nullptr);
  for (int sig : kFatalSignals) handle(sig, on_fatal_signal, SA_RESETHAND);
  // A printer that goes away is an error, not an end.
  signal(SIGPIPE, SIG_IGN);
  // Replaces curses' own SIGTSTP handler, which does its work inside the handler.
  for (int sig : kStopSignals) handle(sig, on_stop_signal);
  // SA_RESTART: only the key poll need see it, and that poll wakes anyway.
  handle(SIGCONT, on_continue_signal, SA_RESTART);
  handle(SIGWINCH, on_resize_signal);
}

void save_terminal_modes() {
  if (tcgetattr(STDIN_FILENO, &g_saved_termios) == 0) g_have_termios = 1;
}

void restore_terminal_modes(bool after_output) {
  if (g_have_termios) tcsetattr(STDIN_FILENO, after_output ? TCSADRAIN : TCSANOW, &g_saved_termios);
}

void set_fault_reset(std::string_view sequence) {
  g_reset_length = 0;  // the handler never sees a half-copied text
  const size_t n = sequence.size() <= kFaultResetCapacity ? sequence.size() : 0;
  std::memcpy(g_reset_sequence, sequence.data(), n);
  g_reset_length = static_cast<sig_atomic_t>(n);
}

int ending_signal() { return g_ending_signal; }

int take_stop_request() {
  const int sig = g_stop_signal;
  if (sig) g_stop_signal = 0;
  return sig;
}

bool signal_waiting() { return g_ending_signal != 0 || g_stop_signal != 0; }

bool take_resize() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

namespace {

// Stops with `sig` until continued in the foreground.
void stop_while_in_background(int sig) {
  for (;; sig = SIGTTOU) {
    const sig_atomic_t seen = g_continued;
    stop_once(sig);
    // Not stopped at all: the system discards a stop signal in a group
    // that no shell watches.
    if (g_continued == seen) break;
    // Continued in the background: wait as a program that writes to a
    // terminal it does not hold does.
    if (!in_background()) break;
  }
  g_continued_taken = g_continued;
}

}  // namespace

bool take_continued() {
  if (g_continued == g_continued_taken) return false;
  g_continued_taken = g_continued;
  if (in_background()) stop_while_in_background(SIGTTOU);
  return true;
}

void stop_until_foreground(int stop_signal, const std::function<void()>& give_back) {
  if (!in_background()) give_back();
  stop_while_in_background(stop_signal);
}

}  // namespace voctest::common::terminal_signals
