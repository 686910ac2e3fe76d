#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <chrono>
#include <string>
#include <string_view>

#include "counsellor/panel/connection_gate.h"
#include "tests/counsellor/panel/panel_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

int listening_socket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, 16), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length), 0);
  port = ntohs(a.sin_port);
  return fd;
}

// One worker, and an answer far larger than the sockets hold for a client
// that never reads it: the deadline of the answer frees the worker.
TEST(ConnectionGateTest, AClientThatDoesNotReadItsAnswerLosesItAtTheDeadline) {
  int port = 0;
  const int listener = listening_socket(port);
  GateLimits limits;
  limits.workers = 1;
  limits.response_deadline = milliseconds(200);
  bool large_failed = false;
  ConnectionGate gate({listener}, limits, [&](httplib::Stream& stream, std::string_view request, bool) {
    const bool large = request.starts_with("GET /grande ");
    const std::string body = large ? std::string(64 << 20, 'x') : "ok";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const bool written = stream.write(head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                         stream.write(body.data(), body.size()) == static_cast<ssize_t>(body.size());
    if (large) large_failed = !written;
    return false;
  });
  gate.start();

  RawConnection stalled(port);
  ASSERT_TRUE(stalled.send("GET /grande HTTP/1.1\r\n\r\n"));
  RawConnection next(port);
  ASSERT_TRUE(next.send("GET /pequeno HTTP/1.1\r\nConnection: close\r\n\r\n"));
  next.closed_within(seconds(5));
  EXPECT_TRUE(next.received.ends_with("\r\n\r\nok")) << next.received;
  gate.stop();
  EXPECT_TRUE(large_failed);
}

}  // namespace
