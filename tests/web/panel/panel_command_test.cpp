#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/panel/panel_fixture.h"

using namespace voctest::panel;
using namespace voctest::school;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::evaluation;
using namespace voctest::web;
using namespace voctest;

extern char** environ;

namespace {

// A socket listening on 127.0.0.1 at a port the system chose.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  ~Listener() { ::close(fd); }
};

// The port in the panel's "http://localhost:N/" line, or 0.
int port_said(const std::string& out) {
  const std::string before = "http://localhost:";
  const std::size_t at = out.find(before);
  return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + before.size());
}

// `tarvelin-relatorio painel DIR --porta N` as a child with its output in pipes.
class PanelCommand {
 public:
  PanelCommand(const std::string& dir, int port) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string program = std::string(VOCTEST_BIN_DIR) + "/tarvelin-relatorio";
    const std::string port_text = std::to_string(port);
    std::vector<char*> argv{const_cast<char*>(program.c_str()),   const_cast<char*>("painel"),
                            const_cast<char*>(dir.c_str()),       const_cast<char*>("--porta"),
                            const_cast<char*>(port_text.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~PanelCommand() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads standard output until it holds `text` or the child ends it.
  bool wait_for_output(const std::string& text) {
    while (!contains(out_text, text)) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      out_text.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits for the end; the exit status, or -1 when it did not exit.
  int finish() {
    drain(out_, out_text);
    drain(err_, err_text);
    if (!reaped_) {
      ::waitpid(pid_, &wait_status_, 0);
      reaped_ = true;
    }
    status_ = WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : 128 + WTERMSIG(wait_status_);
    return WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : -1;
  }

  // Whether the child has ended within `limit`, polling for it.
  bool ends_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!reaped_ && std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, &wait_status_, WNOHANG) == pid_) {
        reaped_ = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return reaped_;
  }

  void signal(int number) const { ::kill(pid_, number); }

  std::string out_text, err_text;

 private:
  static void drain(int fd, std::string& into) {
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) into.append(chunk, static_cast<std::size_t>(n));
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  int status_ = -1;
  int wait_status_ = 0;
  bool reaped_ = false;
};

class PanelCommandTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(PanelCommandTest, ServesUntilCtrlCAndEndsCleanly) {
  std::ofstream(dir.file("ana.krk"), std::ios::binary) << archive_bytes(4);
  // Port 0: the system chooses, and the panel says which.
  PanelCommand panel(dir.path(), 0);
  ASSERT_TRUE(panel.wait_for_output("Ctrl+C")) << panel.out_text;
  const int port = port_said(panel.out_text);
  ASSERT_GT(port, 0) << panel.out_text;

  web::Client c("127.0.0.1", port);
  auto res = c.Get("/aluno/ana");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  panel.signal(SIGINT);
  EXPECT_EQ(panel.finish(), 0) << panel.err_text;
  EXPECT_TRUE(contains(panel.out_text, "Painel encerrado."));
  EXPECT_FALSE(web::Client("127.0.0.1", port).Get("/").has_value());
}

// Clients in the middle of their requests are dropped, not waited for.
TEST_F(PanelCommandTest, SigtermEndsAtOnceWhileSlowClientsAreConnected) {
  PanelCommand panel(dir.path(), 0);
  ASSERT_TRUE(panel.wait_for_output("Ctrl+C")) << panel.out_text;
  const int port = port_said(panel.out_text);
  ASSERT_GT(port, 0) << panel.out_text;
  const auto slow = slow_clients(port, 100, "GET / HTTP/1.1\r\nHost: localhost\r\n");
  const Drip drip(slow, "X-Lento: sim\r\n");

  panel.signal(SIGTERM);
  // Well within the deadline that would close them one by one.
  EXPECT_TRUE(panel.ends_within(std::chrono::seconds(5)));
  EXPECT_EQ(panel.finish(), 0) << panel.err_text;
  EXPECT_TRUE(contains(panel.out_text, "Painel encerrado."));
  for (const auto& c : slow) EXPECT_TRUE(c->closed_within(std::chrono::seconds(1)));
}

TEST_F(PanelCommandTest, ABusyPortIsSaidPlainlyWithStatusOne) {
  Listener taken;
  ASSERT_GT(taken.port, 0);
  PanelCommand panel(dir.path(), taken.port);
  EXPECT_EQ(panel.finish(), 1);
  EXPECT_TRUE(contains(panel.err_text, "A porta " + std::to_string(taken.port) + " já está em uso")) << panel.err_text;
  EXPECT_FALSE(contains(panel.out_text, "Ctrl+C"));
}

}  // namespace
