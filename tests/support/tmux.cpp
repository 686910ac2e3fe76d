/*
 * Runs a program in a tmux pane and talks to it through tmux commands. The constructor writes a
 * config file, starts a server on a socket of its own and notes the pane's process; the other
 * methods build one command line each, which goes through tmux() and run() to the shell and comes
 * back as text. The destructor takes server, processes and config file away.
 */
#include "tests/support/tmux.h"

#include "tests/support/child_process.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

// Makes one shell word of s. A quote inside closes the word, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed: " + command);
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // The command's exit status is dropped, so a command that fails shows only in what it printed.
  pclose(p);
  return out;
}

}  // namespace

TmuxPane::TmuxPane(const std::string& command, const std::string& workdir, int width, int height) {
  // The process id keeps test processes apart and the counter keeps panes within one process
  // apart, so that no two share a server.
  static std::atomic<int> counter{0};
  socket_ = "voctest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  config_ = "/tmp/" + socket_ + ".conf";
  {
    // The block closes the file, and so writes it out, before tmux reads it.
    std::ofstream conf(config_);
    // tmux holds a lone Esc for 500 ms by default; the programs must see it at once.
    conf << "set -s escape-time 0\n"
            "set -g remain-on-exit on\n"
            "set -g default-terminal screen-256color\n"
            "set -g status off\n";
  }
  // A sanitizer build's program that the pane's end kills could sit in the
  // leak check at exit for ever (it only notes SIGTERM and SIGHUP there):
  // the leaks are checked by the in-process tests instead.
  std::string environment;
  // Options already set are kept and the new one goes last, where it overrides an earlier
  // detect_leaks: a=1 becomes a=1:detect_leaks=0.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* before = std::getenv(name);
    environment += std::string(" -e ") + quote(std::string(name) + "=" +
                                               (before && *before ? std::string(before) + ":" : "") + "detect_leaks=0");
  }
  tmux("new-session -d" + environment + " -x " + std::to_string(width) + " -y " + std::to_string(height) + " -c " +
       quote(workdir) + " " + quote(command));
  // The pane leads a session of its own: all that the test ran in it.
  session_ = std::atoi(tmux("display-message -p '#{pane_pid}'").c_str());
}

TmuxPane::~TmuxPane() {
  // The session id was noted at the start because the server can no longer be asked for it here.
  // Processes that outlive the end of their terminal are killed by it.
  tmux("kill-server");
  kill_session(session_);
  std::remove(config_.c_str());
}

std::string TmuxPane::tmux(const std::string& args) {
  // Error output is thrown away, so a failed command, such as one to a server that is gone, gives
  // an empty string.
  return run("tmux -L " + socket_ + " -f " + config_ + " " + args + " 2>/dev/null");
}

// The names go in unquoted, so "Up Enter" reaches tmux as two keys.
void TmuxPane::keys(const std::string& names) { tmux("send-keys " + names); }

void TmuxPane::type(const std::string& text) { tmux("send-keys -l " + quote(text)); }

std::string TmuxPane::text() { return tmux("capture-pane -p"); }

std::string TmuxPane::text_with_colours() { return tmux("capture-pane -p -e"); }

// Row 2 of "ab\ncd\n" starts at 3 and ends before 5, which gives "cd". A row past the last line
// gives "".
std::string TmuxPane::row(int n) {
  const std::string all = text();
  size_t start = 0;
  for (int i = 1; i < n; ++i) {
    start = all.find('\n', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  const size_t end = all.find('\n', start);
  return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool TmuxPane::wait_for(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (text().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool TmuxPane::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // This asks whether the output starts with 1, as a newline follows the digit. It works after
    // the program's end because remain-on-exit keeps the dead pane. Without a server the output is
    // empty, which counts as not ended.
    if (tmux("display-message -p '#{pane_dead}'").rfind("1", 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int TmuxPane::pid() {
  if (tmux("display-message -p '#{pane_dead}'").rfind("1", 0) == 0) return 0;
  return std::atoi(tmux("display-message -p '#{pane_pid}'").c_str());
}

void TmuxPane::resize(int width, int height) {
  tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(height));
}

std::string TmuxPane::pane_format(const std::string& format) {
  std::string value = tmux("display-message -p " + quote(format));
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

std::string TmuxPane::modes() {
  const std::string flags = pane_format(
      "alternate #{alternate_on} cursor #{cursor_flag} keypad #{keypad_flag} keypad-cursor #{keypad_cursor_flag} "
      "insert #{insert_flag} origin #{origin_flag} wrap #{wrap_flag} mouse #{mouse_any_flag} "
      "scroll #{scroll_region_upper}-#{scroll_region_lower}");
  // stty reads the settings from outside, through the pane's terminal device; its error text, if
  // it fails, becomes part of the result.
  return flags + "\n" + run("stty -a -F " + quote(pane_format("#{pane_tty}")) + " 2>&1");
}

void TmuxPane::close_terminal() { tmux("kill-server"); }
