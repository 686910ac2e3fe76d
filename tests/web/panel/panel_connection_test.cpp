#include <chrono>
#include <future>
#include <memory>
#include <string>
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

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// More slow clients than the panel has workers, each holding a connection.
constexpr int kSlowClients = 80;

class PanelConnectionTest : public PanelTest {
 protected:
  milliseconds deadline{60'000};
  std::size_t total = 0;

  PanelSettings settings() const override {
    PanelSettings s;
    s.connections.request_deadline = deadline;
    s.connections.connections = total;
    return s;
  }
};

TEST_F(PanelConnectionTest, OthersAreServedWhileSlowClientsHoldTheirConnections) {
  put("ana.krk", archive_bytes(4));
  const auto slow = slow_clients(panel->port(), kSlowClients, "GET / HTTP/1.1\r\nHost: localhost\r\n");
  const Drip drip(slow, "X-Lento: sim\r\n");
  for (const char* path : {"/", "/aluno/ana"}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
  }
  // Still there, and answered once they finish.
  for (const auto& c : slow) EXPECT_TRUE(c->send("Connection: close\r\n\r\n"));
  for (const auto& c : slow) {
    EXPECT_TRUE(c->closed_within(seconds(3)));
    EXPECT_EQ(c->status(), 200);
  }
}

class PanelDeadlineTest : public PanelConnectionTest {
 protected:
  void SetUp() override {
    deadline = milliseconds(200);
    PanelConnectionTest::SetUp();
  }
};

// However the client dawdles, its request has the deadline to come whole.
TEST_F(PanelDeadlineTest, ARequestThatDoesNotComeWholeInTimeIsClosed) {
  struct Case {
    const char* what;
    std::string opening;
    std::string drop;
  };
  for (const Case& c : std::vector<Case>{
           {"a header line at a time", "GET / HTTP/1.1\r\nHost: localhost\r\n", "X-Lento: sim\r\n"},
           {"a byte at a time", "GET / HTTP/1.1\r\nHost: local", "h"},
           {"the body a byte at a time", "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n", "x"},
           {"nothing at all", "", ""},
       }) {
    const auto slow = slow_clients(panel->port(), 10, c.opening);
    const Drip drip(slow, c.drop);
    for (const auto& s : slow) {
      EXPECT_TRUE(s->closed_within(seconds(3))) << c.what;
      EXPECT_EQ(s->received, "") << c.what;
    }
  }
  EXPECT_EQ(get("/")->status, 200);
}

class PanelFullTest : public PanelConnectionTest {
 protected:
  void SetUp() override {
    total = 8;
    PanelConnectionTest::SetUp();
  }
};

// Every browser on this machine comes from one address: when the panel is
// full, the slowest connection makes room, and a new request is served,
// from any address.
TEST_F(PanelFullTest, WhenFullTheSlowestMakesRoomAndANewRequestIsServed) {
  put("ana.krk", archive_bytes(4));
  const std::string request = "GET /aluno/ana HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  auto held = slow_clients(panel->port(), 8, "GET / HTTP/1.1\r\nHost: localhost\r\n");
  const Drip drip(held, "X-Lento: sim\r\n");

  RawConnection next(panel->port());
  EXPECT_TRUE(next.send(request));
  EXPECT_TRUE(next.closed_within(seconds(3)));
  EXPECT_EQ(next.status(), 200);
  EXPECT_TRUE(held.front()->closed_within(seconds(3)));
  EXPECT_EQ(held.front()->received, "");

  RawConnection other(panel->port(), "127.0.0.2");
  EXPECT_TRUE(other.send(request));
  EXPECT_TRUE(other.closed_within(seconds(3)));
  EXPECT_EQ(other.status(), 200);
  if (panel->serves_ipv6()) {
    web::Client v6("::1", panel->port());
    auto res = v6.Get("/aluno/ana");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  // The newest of those held is still there, and answered once it finishes.
  EXPECT_TRUE(held.back()->send("Connection: close\r\n\r\n"));
  EXPECT_TRUE(held.back()->closed_within(seconds(3)));
  EXPECT_EQ(held.back()->status(), 200);
}

// One local process holding 300 slow connections locks no one out.
TEST_F(PanelConnectionTest, ThreeHundredSlowConnectionsLockNoOneOut) {
  put("ana.krk", archive_bytes(4));
  const auto slow = slow_clients(panel->port(), 300, "GET / HTTP/1.1\r\nHost: localhost\r\n");
  const Drip drip(slow, "X-Lento: sim\r\n");
  for (const char* host : {"127.0.0.1", "localhost"}) {
    for (int probe = 0; probe < 4; ++probe) {
      auto res = get("/", {{"Host", std::string(host) + ":" + std::to_string(panel->port())}});
      ASSERT_TRUE(res) << host;
      EXPECT_EQ(res->status, 200) << host;
    }
  }
}

TEST_F(PanelConnectionTest, StoppingClosesEveryConnectionAtOnce) {
  put("ana.krk", archive_bytes(4));
  const int port = panel->port();
  auto connections = slow_clients(port, 100, "GET / HTTP/1.1\r\nHost: localhost\r\n");
  // One kept alive after its answer, waiting for the next request.
  connections.push_back(std::make_unique<RawConnection>(port));
  EXPECT_TRUE(connections.back()->send("GET /aluno/ana HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  EXPECT_FALSE(connections.back()->closed_within(milliseconds(200)));
  EXPECT_TRUE(contains(connections.back()->received, "<h1>ana</h1>"));

  std::future<void> stopping;
  const Drip drip(connections, "X-Lento: sim\r\n");
  stopping = std::async(std::launch::async, [&] { panel->stop(); });
  EXPECT_EQ(stopping.wait_for(seconds(5)), std::future_status::ready);
  for (const auto& c : connections) EXPECT_TRUE(c->closed_within(seconds(1)));
}

}  // namespace
