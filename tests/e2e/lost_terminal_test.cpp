// Each program of the ring ends soon after its terminal goes away (the
// master side of its pty closed, as when a lab's server or a terminal
// window dies), whichever screen it waits in, and with the sanitizers'
// leak check at exit as the suite runs it: nothing keeps running without
// a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The ring from the launcher in a pty of its own, with its notes (the
// program that runs) on a pipe.
class RingOnPty {
 public:
  explicit RingOnPty(const TempDir& dir) {
    int notes[2];
    if (::pipe(notes) != 0) throw std::runtime_error("pipe");
    child_ = std::make_unique<ChildProcess>(
        [&] {
          ::close(notes[0]);
          winsize size{};
          size.ws_row = 25;
          size.ws_col = 80;
          ::ioctl(STDIN_FILENO, TIOCSWINSZ, &size);
          if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
          ::setenv("TERM", "xterm-256color", 1);
          ::setenv("TARVELIN_CANAL", std::to_string(notes[1]).c_str(), 1);
          ::unsetenv("TARVELIN_PRINTER");
          ::execl(VOCTEST_BIN_DIR "/tarvelin", "tarvelin", static_cast<char*>(nullptr));
        },
        &master_);
    ::close(notes[1]);
    notes_ = notes[0];
  }
  ~RingOnPty() {
    if (master_ >= 0) ::close(master_);
    ::close(notes_);
  }

  // Reads the screen and the notes until the screen shows `text` (true).
  bool wait_for(const std::string& text) { return wait_in(screen_, text); }
  // The same until the ring notes `text` ("programa dalvo1").
  bool wait_for_note(const std::string& text) { return wait_in(notes_text_, text); }
  void type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      throw std::runtime_error("write");
  }
  // Closes the terminal; true when the program has ended within `bound`,
  // with its status in *status.
  bool close_and_wait(std::chrono::seconds bound, int* status) {
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child_->pid(), 0));
    ::close(master_);
    master_ = -1;
    pollfd done{ended, POLLIN, 0};
    const bool in_time = ::poll(&done, 1, static_cast<int>(std::chrono::milliseconds(bound).count())) == 1;
    ::close(ended);
    if (in_time) *status = child_->wait();
    return in_time;
  }

 private:
  bool wait_in(std::string& in, const std::string& text) {
    const auto until = Clock::now() + 30s;
    while (in.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{master_, POLLIN, 0}, {notes_, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(left)) <= 0) return false;
      char chunk[8192];
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0) return false;
        screen_.append(chunk, static_cast<std::size_t>(n));
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(notes_, chunk, sizeof chunk);
        if (n > 0) notes_text_.append(chunk, static_cast<std::size_t>(n));
      }
    }
    // What came after it stays for the next wait.
    in.erase(0, in.find(text) + text.size());
    return true;
  }

  int master_ = -1;
  int notes_ = -1;
  std::string screen_, notes_text_;
  std::unique_ptr<ChildProcess> child_;
};

struct Place {
  const char* name;
  const char* program;  // the program waiting there
  int steps;            // how far into the test: 0 the start menu, 1 a question, 2 the choice of mode
};

void PrintTo(const Place& place, std::ostream* os) { *os << place.name; }

class LostTerminal : public ::testing::TestWithParam<Place> {};

TEST_P(LostTerminal, EndsTheProgramWithinSeconds) {
  TempDir dir;
  RingOnPty ring(dir);
  ASSERT_TRUE(ring.wait_for_note("programa tarvelin"));
  ASSERT_TRUE(ring.wait_for("PROFISSIONAL"));
  ring.type("x");
  ASSERT_TRUE(ring.wait_for("Deseja Teste:"));
  if (GetParam().steps >= 1) {
    ring.type("n");
    ASSERT_TRUE(ring.wait_for_note("programa dalvo1"));
    ASSERT_TRUE(ring.wait_for_note("pergunta 1\n"));
  }
  if (GetParam().steps >= 2) {
    ring.type(std::string(30, 's'));
    ASSERT_TRUE(ring.wait_for("Sexo:"));
    ring.type("f");
    ASSERT_TRUE(ring.wait_for("D: Detalhada"));
    ring.type("d");
    ASSERT_TRUE(ring.wait_for("1-Gosta de"));
    std::string ratings;
    for (int q = 1; q <= 180; ++q) ratings += static_cast<char>(q == 143 ? '2' : '0' + q % 10);
    ring.type(ratings);
    ASSERT_TRUE(ring.wait_for_note("programa dalvo2"));
    ASSERT_TRUE(ring.wait_for("C -Capacidade"));
  }
  int status = 0;
  ASSERT_TRUE(ring.close_and_wait(15s, &status)) << GetParam().program << " goes on without its terminal";
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
}

INSTANTIATE_TEST_SUITE_P(Places, LostTerminal,
                         ::testing::Values(Place{"StartMenu", "tarvelin", 0}, Place{"Question", "dalvo1", 1},
                                           Place{"ModeChoice", "dalvo2", 2}),
                         [](const ::testing::TestParamInfo<Place>& p) { return std::string(p.param.name); });

}  // namespace
