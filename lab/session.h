#pragma once

// One student's ring: `tarvelin` -> `dalvo1` -> `dalvo2` in a pty of its own
// (80 x 25), in a private working directory, with a scrubbed environment,
// and the side channel of its notes. Bytes go both ways unchanged. The
// ring's output goes into one buffer (ScreenReplay), from which the tab is
// given what it has not had, by its offset; the session alone decides when
// the pty is read: not while the tab is behind. The session tells its
// owner what happens through Events, always on the io_context.

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ring_channel.h"
#include "lab/lab.h"
#include "lab/screen_replay.h"

namespace voctest::lab {

struct RingSetup {
  std::filesystem::path launcher;     // the first program of the ring
  std::filesystem::path working_dir;  // private, 0700, made by the caller
  std::string printer_queue;          // "" printing off
  bool show_comments = false;         // the students see the assessment
  std::map<std::string, std::string> extra_environment;
  std::size_t input_burst = 4096;
  std::size_t input_per_second = 2048;
};

// The environment of a ring: nothing of the server's but what the ring
// needs. `channel_fd` is the descriptor the ring's notes go to.
std::vector<std::string> ring_environment(const RingSetup& setup, int channel_fd);

class Session : public std::enable_shared_from_this<Session> {
 public:
  struct Events {
    std::function<void(const base::ring_channel::Note&)> note;
    std::function<void(const std::filesystem::path&)> file_saved;  // a ".krk" written in the working dir
    std::function<void()> attachment_changed;                      // attached, taken over or dropped
    std::function<void()> output_seen;
    // A tab's keys, before the ring is given them (the lab keeps them first).
    std::function<void(std::string_view)> keys;
  };

  Session(boost::asio::io_context& io, RingSetup setup, Events events);
  ~Session();

  // Starts the ring; false (and the reason in `error`) when it cannot.
  bool start(std::string& error);
  pid_t pid() const { return pid_; }
  const RingSetup& setup() const { return setup_; }

  // A tab attaches: the one before is told it was taken over and let go;
  // the new one gets the screen so far.
  std::shared_ptr<Attachment> attach(std::shared_ptr<AttachmentSink> sink);
  bool attached() const { return sink_ != nullptr; }
  // Lets go of the tab with a last message (the end), if there is one.
  void detach_with(const std::string& last_message);

  // Asks the ring to end (SIGTERM to its process group; SIGKILL after
  // `grace`). The owner hears of the end through reap().
  void terminate(std::chrono::milliseconds grace);
  // Collects the ring's exit when it has ended; true then.
  bool reap();
  // Kills the ring at once and forgets the owner (the lab goes).
  void abandon();
  bool ended() const { return ended_; }
  int exit_status() const { return status_; }

  // The ring's input and flow control, through an attachment of the
  // current generation.
  void input(std::uint64_t generation, std::string_view bytes);
  void set_page_behind(std::uint64_t generation, bool behind);
  void drained(std::uint64_t generation);
  void wants_from(std::uint64_t generation, std::uint64_t offset);
  void drop(std::uint64_t generation);
  // While held, a tab's keys do not reach the ring (it is being brought
  // back to where the student was); type() gives it keys of the lab's own.
  void hold_input(bool held) { input_held_ = held; }
  void type(std::string_view keys);

  const ScreenReplay& replay() const { return replay_; }

 private:
  void read_output();
  void read_channel();
  void read_watch();
  void pump_input();
  void channel_line(std::string_view line);
  // The tab may be given no more now: it said it is behind, or its sink is.
  bool holding() const { return sink_ && (page_behind_ || sink_->behind()); }
  // Gives the tab what it has not had of the buffer (or a whole redraw).
  void give_what_is_new();
  void give(std::string_view bytes);

  RingSetup setup_;
  Events events_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;

  boost::asio::posix::stream_descriptor master_;
  boost::asio::posix::stream_descriptor channel_;
  boost::asio::posix::stream_descriptor watch_;
  boost::asio::steady_timer input_timer_;
  boost::asio::steady_timer kill_timer_;
  std::vector<char> out_buf_;
  std::vector<char> channel_buf_;
  std::vector<char> watch_buf_;
  std::string channel_line_;
  bool reading_ = false;
  bool master_closed_ = false;
  bool page_behind_ = false;
  std::uint64_t given_ = 0;  // the tab's offset: the ring's output it has been given

  std::string pending_input_;
  bool input_held_ = false;
  bool writing_ = false;
  double tokens_;
  std::chrono::steady_clock::time_point tokens_at_;

  ScreenReplay replay_;
  std::shared_ptr<AttachmentSink> sink_;
  std::uint64_t generation_ = 0;
};

}  // namespace voctest::lab
