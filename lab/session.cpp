#include "session.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/lab_switches.h"
#include "lab/collect.h"
#include "lab/messages.h"
#include "lab/ring_keys.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace voctest::lab {

using namespace base;

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
// The descriptor the ring's notes go to, in the ring.
constexpr int kChannelFd = 3;
// Keys a tab may send ahead of the rate; beyond this they are dropped.
constexpr std::size_t kPendingInputBound = 64 << 10;

}  // namespace

std::vector<std::string> ring_environment(const RingSetup& setup, int channel_fd) {
  std::vector<std::string> env = {
      "TERM=xterm-256color", "LANG=C.UTF-8",
      "LC_ALL=C.UTF-8",      "HOME=" + setup.working_dir.string(),
      "PATH=/usr/bin:/bin",  std::string(ring_channel::kVariable) + "=" + std::to_string(channel_fd),
  };
  if (setup.printer_queue.empty()) {
    // A printer that cannot be opened: the programs say there is none.
    env.push_back("TARVELIN_PRINTER=/dev/null/sem-impressora");
  } else {
    env.push_back("PRINTER=" + setup.printer_queue);
    if (const char* server = std::getenv("CUPS_SERVER")) env.push_back(std::string("CUPS_SERVER=") + server);
  }
  // The assessment stays with the counsellor unless the lab shows it.
  if (!setup.show_comments)
    env.push_back(std::string(lab_switches::kComments) + "=" + std::string(lab_switches::kWithheld));
  for (const auto& [name, value] : setup.extra_environment) env.push_back(name + "=" + value);
  return env;
}

// What the web side holds: calls reach the session only while this
// attachment is its current one.
class SessionAttachment : public Attachment {
 public:
  SessionAttachment(std::weak_ptr<Session> session, std::uint64_t generation)
      : session_(std::move(session)), generation_(generation) {}
  ~SessionAttachment() override { close(); }
  void input(std::string_view bytes) override {
    if (auto s = session_.lock()) s->input(generation_, bytes);
  }
  void pause() override {
    if (auto s = session_.lock()) s->set_page_behind(generation_, true);
  }
  void resume() override {
    if (auto s = session_.lock()) s->set_page_behind(generation_, false);
  }
  void drained() override {
    if (auto s = session_.lock()) s->drained(generation_);
  }
  void wants_from(std::uint64_t offset) override {
    if (auto s = session_.lock()) s->wants_from(generation_, offset);
  }
  void close() override {
    if (auto s = session_.lock()) s->drop(generation_);
    session_.reset();
  }

 private:
  std::weak_ptr<Session> session_;
  std::uint64_t generation_;
};

Session::Session(asio::io_context& io, RingSetup setup, Events events)
    : setup_(std::move(setup)),
      events_(std::move(events)),
      master_(io),
      channel_(io),
      watch_(io),
      input_timer_(io),
      kill_timer_(io),
      out_buf_(16384),
      channel_buf_(4096),
      watch_buf_(8192),
      tokens_(static_cast<double>(setup_.input_burst)),
      tokens_at_(std::chrono::steady_clock::now()) {}

Session::~Session() {
  try {
    abandon();
  } catch (...) {  // a destructor ends the ring whatever happens
  }
}

void Session::abandon() {
  events_ = {};
  sink_.reset();
  if (pid_ > 0 && !ended_) {
    // The child may not have made its own process group yet.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
  }
  boost::system::error_code ignored;
  master_.close(ignored);
  channel_.close(ignored);
  watch_.close(ignored);
  kill_timer_.cancel();
  input_timer_.cancel();
}

bool Session::start(std::string& error) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, setup_.working_dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    error = std::string("inotify: ") + std::strerror(errno);
    if (watch >= 0) ::close(watch);
    return false;
  }
  watch_.assign(watch);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // A ring never waits for its notes: when the lab is behind they are lost.
  ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);

  // Everything the child needs is made before the fork: after it, only
  // calls that are safe in a child of a threaded process.
  const std::vector<std::string> env_text = ring_environment(setup_, kChannelFd);
  std::vector<char*> envp;
  for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string program = setup_.launcher.string();
  const std::string name = setup_.launcher.filename().string();
  char* argv[] = {const_cast<char*>(name.c_str()), nullptr};
  const std::string dir = setup_.working_dir.string();
  const int channel_write = pipe_fds[1];

  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    error = std::string("forkpty: ") + std::strerror(errno);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return false;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
      ::signal(sig, SIG_DFL);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    if (channel_write == kChannelFd) {
      ::fcntl(kChannelFd, F_SETFD, 0);
    } else if (::dup2(channel_write, kChannelFd) < 0) {
      _exit(126);
    }
    ::close_range(kChannelFd + 1, ~0U, 0);
    ::execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  pid_ = pid;
  ::close(pipe_fds[1]);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  master_.assign(master);
  channel_.assign(pipe_fds[0]);
  read_output();
  read_channel();
  read_watch();
  return true;
}

void Session::read_output() {
  if (reading_ || holding() || master_closed_) return;
  reading_ = true;
  master_.async_read_some(asio::buffer(out_buf_),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            self->reading_ = false;
                            if (ec) {
                              // EIO: the ring's side of the pty closed, the ring has ended.
                              self->master_closed_ = true;
                              return;
                            }
                            const std::string_view bytes(self->out_buf_.data(), n);
                            const bool current = self->given_ == self->replay_.end();
                            self->replay_.append(bytes);
                            // A tab that had all gets these as they came, whatever the buffer
                            // cut meanwhile; one behind takes its share when it catches up.
                            if (current && self->sink_ && !self->holding()) self->give(bytes);
                            if (self->events_.output_seen) self->events_.output_seen();
                            self->read_output();
                          });
}

void Session::give(std::string_view bytes) {
  given_ = replay_.end();
  sink_->output(bytes, given_);
}

void Session::give_what_is_new() {
  if (!sink_ || holding() || given_ == replay_.end()) return;
  if (const std::optional<std::string_view> rest = replay_.since(given_)) {
    give(*rest);
  } else {
    // Behind a cut of the buffer: the screen is drawn again from a reset.
    give(
        "\x1b"
        "c" +
        replay_.bytes());
  }
}

void Session::read_channel() {
  channel_.async_read_some(asio::buffer(channel_buf_),
                           [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                             if (ec) return;
                             for (std::size_t i = 0; i < n; ++i) {
                               const char c = self->channel_buf_[i];
                               if (c == '\n') {
                                 self->channel_line(self->channel_line_);
                                 self->channel_line_.clear();
                               } else if (self->channel_line_.size() < 256) {
                                 self->channel_line_ += c;
                               }
                             }
                             self->read_channel();
                           });
}

void Session::channel_line(std::string_view line) {
  const std::optional<ring_channel::Note> note = ring_channel::decode(line);
  if (!note) return;
  if (sink_) {
    if (note->kind == ring_channel::Note::Kind::tone) {
      sink_->control(messages::tone(note->frequency, note->microseconds));
    } else if (note->kind == ring_channel::Note::Kind::beep) {
      sink_->control(messages::beep());
    }
  }
  if (events_.note) events_.note(*note);
}

void Session::read_watch() {
  watch_.async_read_some(
      asio::buffer(watch_buf_), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
        if (ec) return;
        std::size_t at = 0;
        while (at + sizeof(inotify_event) <= n) {
          inotify_event event;
          std::memcpy(&event, self->watch_buf_.data() + at, sizeof event);
          const char* name_at = self->watch_buf_.data() + at + sizeof event;
          const std::string name(name_at, strnlen(name_at, event.len));
          at += sizeof event + event.len;
          if (!name.empty() && name.front() != '.' && is_archive_file_name(name) && self->events_.file_saved)
            self->events_.file_saved(self->setup_.working_dir / name);
        }
        self->read_watch();
      });
}

std::shared_ptr<Attachment> Session::attach(std::shared_ptr<AttachmentSink> sink) {
  if (sink_) {
    const std::shared_ptr<AttachmentSink> old = std::move(sink_);
    sink_.reset();
    old->control(messages::taken_over());
    old->detached();
  }
  ++generation_;
  page_behind_ = false;
  sink_ = std::move(sink);
  // The new tab starts with the screen so far.
  given_ = replay_.end();
  if (!replay_.bytes().empty()) give(replay_.bytes());
  read_output();
  if (events_.attachment_changed) events_.attachment_changed();
  return std::make_shared<SessionAttachment>(weak_from_this(), generation_);
}

void Session::detach_with(const std::string& last_message) {
  if (!sink_) return;
  const std::shared_ptr<AttachmentSink> old = std::move(sink_);
  sink_.reset();
  ++generation_;
  if (!last_message.empty()) old->control(last_message);
  old->detached();
}

void Session::drop(std::uint64_t generation) {
  if (generation != generation_ || !sink_) return;
  sink_.reset();
  ++generation_;
  // With no tab to fall behind, the ring's output goes on into the buffer for the next one.
  read_output();
  if (events_.attachment_changed) events_.attachment_changed();
}

void Session::set_page_behind(std::uint64_t generation, bool behind) {
  if (generation != generation_) return;
  page_behind_ = behind;
  give_what_is_new();
  read_output();
}

void Session::drained(std::uint64_t generation) {
  if (generation != generation_) return;
  give_what_is_new();
  read_output();
}

void Session::wants_from(std::uint64_t generation, std::uint64_t offset) {
  if (generation != generation_) return;
  // The tab's own word on what it has: an answer lost on the way is given
  // again, an offset it cannot have gets a redraw.
  given_ = offset;
  give_what_is_new();
  read_output();
}

void Session::input(std::uint64_t generation, std::string_view bytes) {
  if (generation != generation_ || ended_ || master_closed_ || input_held_) return;
  const std::string keys = ring_keys(bytes);
  const std::size_t room = kPendingInputBound - std::min(kPendingInputBound, pending_input_.size());
  const std::string_view taken = std::string_view(keys).substr(0, room);
  if (taken.empty()) return;
  if (events_.keys) events_.keys(taken);
  pending_input_.append(taken);
  pump_input();
}

void Session::type(std::string_view keys) {
  if (ended_ || master_closed_) return;
  pending_input_.append(keys);
  pump_input();
}

void Session::pump_input() {
  if (writing_ || pending_input_.empty() || master_closed_) return;
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - tokens_at_).count();
  tokens_at_ = now;
  tokens_ = std::min(static_cast<double>(setup_.input_burst),
                     tokens_ + elapsed * static_cast<double>(setup_.input_per_second));
  const std::size_t n = std::min(pending_input_.size(), static_cast<std::size_t>(tokens_));
  if (n == 0) {
    const double wait = (1.0 - tokens_) / static_cast<double>(setup_.input_per_second);
    input_timer_.expires_after(std::chrono::microseconds(static_cast<long>(wait * 1e6) + 1));
    input_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->pump_input();
    });
    return;
  }
  tokens_ -= static_cast<double>(n);
  writing_ = true;
  auto chunk = std::make_shared<std::string>(pending_input_.substr(0, n));
  pending_input_.erase(0, n);
  asio::async_write(master_, asio::buffer(*chunk),
                    [self = shared_from_this(), chunk](boost::system::error_code ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) {
                        self->pending_input_.clear();
                        return;
                      }
                      self->pump_input();
                    });
}

void Session::terminate(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || ended_) return;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  kill_timer_.expires_after(grace);
  kill_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->ended_) return;
    ::kill(-self->pid_, SIGKILL);
    ::kill(self->pid_, SIGKILL);
  });
}

bool Session::reap() {
  if (ended_) return true;
  if (pid_ <= 0) return false;
  // Looked at before it is collected, so that the ring's process group
  // still exists when what it left (a print job) is ended with it.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
    return false;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
  status_ = status;
  kill_timer_.cancel();
  input_timer_.cancel();
  boost::system::error_code ignored;
  master_.close(ignored);
  channel_.close(ignored);
  watch_.close(ignored);
  return true;
}

}  // namespace voctest::lab
