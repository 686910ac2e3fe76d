#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_connection.h"
#include "web/client.h"
#include "web/server.h"

using namespace voctest::web;
using namespace voctest;

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const kPolicy = "default-src 'self'";
const char* const kRoutePolicy = "default-src 'none'";

class WebServerTest : public ::testing::Test {
 protected:
  web::Limits limits;
  std::unique_ptr<web::Server> server;

  virtual void routes(web::Server& s) {
    s.get("/", [](const web::Request&, web::Response& r) { r.set_content("raiz", "text/plain"); });
    s.get("/eco/([a-z]+)", [](const web::Request& q, web::Response& r) {
      r.set_content(q.matches[1] + "|" + q.param("p") + "|" + std::to_string(q.has_param("v")), "text/plain");
    });
    s.get("/propria", [](const web::Request&, web::Response& r) {
      r.set_header("Content-Security-Policy", "default-src 'self'; style-src 'unsafe-inline'");
      r.set_content("x", "text/plain");
    });
    s.get("/falha", [](const web::Request&, web::Response&) { throw std::runtime_error("falhou"); });
    // A route's own policy and caching, on each of its answers.
    s.get("/rota", [](const web::Request&, web::Response& r) { r.set_content("r", "text/plain"); },
          {{"Content-Security-Policy", kRoutePolicy}, {"Cache-Control", "no-store"}});
    s.post("/envio",
           [](const web::Request& q, web::Response& r) { r.set_content("recebido " + q.body, "text/plain"); });
  }

  void SetUp() override { start(); }
  void TearDown() override {
    if (server) server->stop();
  }

  void start() {
    server = std::make_unique<web::Server>(limits);
    server->set_hosts({"localhost", "127.0.0.1", "[::1]"});
    server->set_default_headers({{"Content-Security-Policy", kPolicy}, {"X-Content-Type-Options", "nosniff"}});
    server->set_error_page([](web::Refusal why, web::Response& r) {
      r.set_content("recusa " + std::to_string(static_cast<int>(why)), "text/plain");
    });
    routes(*server);
    const auto problem = server->listen("127.0.0.1", 0);
    ASSERT_FALSE(problem) << *problem;
    server->start();
  }

  int port() const { return server->port(); }

  std::optional<web::Reply> get(const std::string& target, const web::Headers& headers = {}) const {
    web::Client c("127.0.0.1", port());
    c.set_timeout(seconds(10));
    return c.Get(target, headers);
  }

  // The whole answer to `request`, sent as it stands on a connection of its own.
  std::string raw(const std::string& request) const {
    RawConnection c(port());
    EXPECT_TRUE(c.send(request));
    EXPECT_TRUE(c.closed_within(seconds(5))) << request;
    return c.received;
  }
};

TEST_F(WebServerTest, RoutesMethodsAndHeaders) {
  struct Case {
    std::string request;
    int status;
    std::string body;  // the answer ends with it
    std::string header;
  };
  const std::string end = " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  for (const Case& c : std::vector<Case>{
           {"GET /" + end + "\r\n", 200, "\r\n\r\nraiz", "Content-Length: 4\r\n"},
           {"HEAD /" + end + "\r\n", 200, "\r\n\r\n", "Content-Length: 4\r\n"},
           {"GET /eco/abc?p=a%20b+c&v" + end + "\r\n", 200, "abc|a b c|1", ""},
           {"GET /eco/%61bc" + end + "\r\n", 200, "abc||0", ""},
           {"GET /eco/ABC" + end + "\r\n", 404, "recusa 1", ""},
           // A "%" without two hex digits makes the target malformed, in the path and the query alike.
           {"GET /eco/ab%zz" + end + "\r\n", 400, "recusa 5", ""},
           {"GET /eco/abc%4" + end + "\r\n", 400, "recusa 5", ""},
           {"GET /eco/abc?p=%g1" + end + "\r\n", 400, "recusa 5", ""},
           {"GET /rota" + end + "\r\n", 200, "r", "Cache-Control: no-store\r\n"},
           {"GET /nada" + end + "\r\n", 404, "recusa 1", ""},
           {"POST /" + end + "Content-Length: 3\r\n\r\nabc", 405, "recusa 2", "Allow: GET, HEAD\r\n"},
           {"POST /" + end + "Content-Length: 9000000\r\n\r\n", 405, "recusa 2", "Allow: GET, HEAD\r\n"},
           {"DELETE /envio" + end + "\r\n", 405, "recusa 2", "Allow: GET, HEAD, POST\r\n"},
           {"get /" + end + "\r\n", 405, "recusa 2", ""},
           {"POST /envio" + end + "Content-Length: 3\r\n\r\nabc", 200, "recebido abc", ""},
           {"POST /envio" + end + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, "recebido abc", ""},
           {"POST /envio" + end + "Content-Length: 70000\r\n\r\n", 413, "recusa 6", ""},
           {"GET /falha" + end + "\r\n", 500, "recusa 7", ""},
           {"GET /propria" + end + "\r\n", 200, "x",
            "Content-Security-Policy: default-src 'self'; style-src 'unsafe-inline'\r\n"},
           {"GET /" + end + "X-Grande: " + std::string(20000, 'a') + "\r\n\r\n", 431, "recusa 6", ""},
           {"GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: x\r\n\r\n", 400, "recusa 5", ""},
       }) {
    const std::string a = raw(c.request);
    ASSERT_TRUE(a.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << c.request << "\n" << a;
    EXPECT_TRUE(a.ends_with(c.body)) << c.request << "\n" << a;
    EXPECT_TRUE(contains(a, c.header)) << c.request << "\n" << a;
    EXPECT_TRUE(contains(a, "\r\nX-Content-Type-Options: nosniff\r\n")) << c.request;
    // A route's own policy replaces the default, never joins it.
    const bool own = contains(c.request, "/propria") || contains(c.request, "/rota");
    EXPECT_EQ(contains(a, std::string("Content-Security-Policy: ") + kPolicy + "\r\n"), !own) << c.request;
    EXPECT_EQ(contains(a, std::string("Content-Security-Policy: ") + kRoutePolicy + "\r\n"),
              contains(c.request, "/rota"))
        << c.request;
  }
}

// The routes answered without a socket give what a connection is sent.
TEST_F(WebServerTest, ServedInProcessAsOnTheWire) {
  const auto request = [](std::string method, std::string target) {
    web::Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers = {{"Host", "localhost"}};
    return r;
  };
  const auto header = [](const web::Response& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
      if (n == name) return v;
    return std::string("(nenhum)");
  };
  const web::Response routed = server->serve(request("GET", "/rota"));
  EXPECT_EQ(routed.body, "r");
  EXPECT_EQ(header(routed, "Content-Security-Policy"), kRoutePolicy);
  EXPECT_EQ(header(routed, "X-Content-Type-Options"), "nosniff");
  const web::Response echoed = server->serve(request("GET", "/eco/%61bc?p=a+b"));
  EXPECT_EQ(echoed.body, "abc|a b|0");
  const web::Response head = server->serve(request("HEAD", "/"));
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  const web::Response missing = server->serve(request("GET", "/nada"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "recusa 1");
  EXPECT_EQ(header(missing, "Content-Security-Policy"), kPolicy);
  const web::Response method = server->serve(request("DELETE", "/envio"));
  EXPECT_EQ(method.status, 405);
  EXPECT_EQ(header(method, "Allow"), "GET, HEAD, POST");
  EXPECT_EQ(server->serve(request("GET", "/eco/%zz")).status, 400);
  web::Request foreign = request("GET", "/");
  foreign.headers = {{"Host", "exemplo.com"}};
  EXPECT_EQ(server->serve(foreign).status, 403);
}

TEST(UrlDecoding, OneRuleForABadPercentEverywhere) {
  struct Case {
    std::string text;
    bool plus;
    std::optional<std::string> decoded;
  };
  for (const Case& c : std::vector<Case>{
           {"a%20b+c", true, "a b c"},
           {"a%20b+c", false, "a b+c"},
           {"%C3%A7%c3%a3o", true, "ção"},
           {"", true, ""},
           {"100%", true, std::nullopt},
           {"%4", true, std::nullopt},
           {"%zz", false, std::nullopt},
           {"a%2", true, std::nullopt},
       }) {
    EXPECT_EQ(url_decoded(c.text, c.plus), c.decoded) << c.text;
  }
  EXPECT_EQ(form_value("a=1&codigo=AB%20CD&codigo=x", "codigo"), "AB CD");
  EXPECT_EQ(form_value("a=1&vazio", "vazio"), "");
  EXPECT_EQ(form_value("a=1", "codigo"), std::nullopt);
  EXPECT_EQ(form_value("codigo=AB%", "codigo"), std::nullopt);
  EXPECT_EQ(exact("/a.b"), "/a\\.b");
}

// The page's own server, by its scheme and Host, case aside; nothing else.
TEST(SameOrigin, TheSchemeAndHostOfThisServer) {
  struct Case {
    const char* origin;  // nullptr: none sent
    const char* host;
    bool secure;
    bool same;
  };
  for (const Case& c : std::vector<Case>{
           {"http://127.0.0.1:8851", "127.0.0.1:8851", false, true},
           {"HTTP://LocalHost:8851", "localhost:8851", false, true},
           {"https://escola.example", "escola.example", true, true},
           {"http://escola.example", "escola.example", true, false},
           {"http://127.0.0.1:8852", "127.0.0.1:8851", false, false},
           {"http://127.0.0.1:8851.mal.example", "127.0.0.1:8851", false, false},
           {"null", "127.0.0.1:8851", false, false},
           {"", "127.0.0.1:8851", false, false},
           {nullptr, "127.0.0.1:8851", false, false},
           {"http://", "", false, false},
       }) {
    web::Request r;
    r.secure = c.secure;
    r.headers = {{"Host", c.host}};
    if (c.origin) r.headers.emplace_back("Origin", c.origin);
    EXPECT_EQ(r.same_origin(), c.same) << (c.origin ? c.origin : "(none)") << " at " << c.host;
  }
}

TEST_F(WebServerTest, OnlyTheNamesGivenAndOneCleanHost) {
  struct Case {
    std::string hosts;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"Host: localhost\r\n", 200},
           {"Host: LocalHost:8851\r\n", 200},
           {"Host: [::1]:80\r\n", 200},
           {"Host: 127.0.0.1\r\n", 200},
           {"Host: exemplo.com\r\n", 403},
           {"Host: localhost:80x\r\n", 403},
           {"Host: localhost.exemplo.com\r\n", 403},
           {"Host: \r\n", 403},
           {"", 403},
           {"Host: localhost\r\nHost: localhost\r\n", 400},
           {"Host: local\x01host\r\n", 400},
           {std::string("Host: localhost\0x\r\n", 19), 400},
       }) {
    const std::string a = raw("GET / HTTP/1.1\r\n" + c.hosts + "Connection: close\r\n\r\n");
    EXPECT_TRUE(a.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << c.hosts << "\n" << a;
    if (c.status != 200) {
      EXPECT_FALSE(a.ends_with("raiz")) << c.hosts;
    }
  }
}

// A kept-alive connection carries several requests, then idles out.
TEST_F(WebServerTest, KeptAliveThenClosedWhenIdle) {
  RawConnection c(port());
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_TRUE(c.send(request + request));
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.closed_within(seconds(5)));
  const auto idle = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(idle, milliseconds(900));
  std::size_t answers = 0;
  for (auto at = c.received.find("HTTP/1.1 200"); at != std::string::npos; at = c.received.find("HTTP/1.1 200", at + 1))
    ++answers;
  EXPECT_EQ(answers, 2u);
}

class WebDeadlineTest : public WebServerTest {
 protected:
  void SetUp() override {
    limits.request_deadline = milliseconds(300);
    limits.response_deadline = milliseconds(300);
    limits.keep_alive = milliseconds(200);
    // One thread: a client that does not read its answer must not hold it.
    limits.workers = 1;
    start();
  }
  void routes(web::Server& s) override {
    WebServerTest::routes(s);
    s.get("/grande", [](const web::Request&, web::Response& r) { r.set_content(std::string(64 << 20, 'x'), "x/y"); });
  }
};

TEST_F(WebDeadlineTest, EachPhaseHasItsDeadline) {
  struct Case {
    const char* what;
    std::string opening;
    std::string drip;
  };
  for (const Case& c : std::vector<Case>{
           {"a head that never ends", "GET / HTTP/1.1\r\nHost: localhost\r\n", "X-Lento: sim\r\n"},
           {"a body that never ends", "POST /envio HTTP/1.1\r\nHost: localhost\r\nContent-Length: 900\r\n\r\n", "x"},
           {"nothing at all", "", ""},
       }) {
    RawConnection r(port());
    if (!c.opening.empty()) {
      ASSERT_TRUE(r.send(c.opening));
    }
    const auto begun = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - begun < seconds(3)) {
      if (!c.drip.empty()) r.send(c.drip);
      closed = r.closed_within(milliseconds(50));
    }
    EXPECT_TRUE(closed) << c.what;
    EXPECT_EQ(r.received, "") << c.what;
  }
  // An answer that is never read is given up at its deadline, and the
  // server goes on serving.
  RawConnection stalled(port());
  ASSERT_TRUE(stalled.send("GET /grande HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  std::this_thread::sleep_for(milliseconds(100));
  const auto begun = std::chrono::steady_clock::now();
  while (server->open_connections() > 0 && std::chrono::steady_clock::now() - begun < seconds(3))
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(server->open_connections(), 0u);
  EXPECT_EQ(get("/")->body, "raiz");
}

class WebDeferredTest : public WebServerTest {
 protected:
  std::mutex mutex;
  std::vector<web::Answer> waiting;
  void routes(web::Server& s) override {
    WebServerTest::routes(s);
    s.get_deferred("/depois", [this](const web::Request&, web::Answer a) {
      std::lock_guard lock(mutex);
      waiting.push_back(std::move(a));
    });
  }
  std::size_t waiting_count() {
    std::lock_guard lock(mutex);
    return waiting.size();
  }
};

// A deferred answer lets the server serve others meanwhile; answered from
// another thread, it reaches its client; given after the client left, it
// goes nowhere.
TEST_F(WebDeferredTest, AnAnswerGivenLaterFromAnotherThread) {
  auto first = std::async(std::launch::async, [&] { return get("/depois"); });
  {
    RawConnection gone(port());
    ASSERT_TRUE(gone.send("GET /depois HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    for (int i = 0; i < 200 && waiting_count() < 2; ++i) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(waiting_count(), 2u);
  EXPECT_EQ(get("/")->body, "raiz");
  std::thread([&] {
    std::lock_guard lock(mutex);
    for (auto& a : waiting) {
      web::Response r;
      r.status = 503;
      r.set_header("Retry-After", "5");
      a(std::move(r));
    }
  }).join();
  const auto reply = first.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->get_header_value("Retry-After"), "5");
  EXPECT_EQ(reply->body, "recusa 0");
}

class WebSocketTest : public WebServerTest {
 protected:
  std::atomic<int> accepted{0};
  std::atomic<int> drained{0};
  std::atomic<int> closed{0};
  std::shared_ptr<web::WebSocket> last;
  std::mutex mutex;
  bool holds_session = true;

  void routes(web::Server& s) override {
    WebServerTest::routes(s);
    s.websocket("/sessao",
                [this](const web::Request& q, web::Response& refusal) -> std::optional<web::WebSocketHandlers> {
                  if (q.param("codigo") != "certo") {
                    refusal.status = 403;
                    return std::nullopt;
                  }
                  ++accepted;
                  web::WebSocketHandlers h;
                  h.holds_session = holds_session;
                  h.high_water = 1 << 20;
                  h.low_water = 1 << 16;
                  h.opened = [this](const std::shared_ptr<web::WebSocket>& ws) {
                    std::lock_guard lock(mutex);
                    last = ws;
                  };
                  h.message = [](const std::shared_ptr<web::WebSocket>& ws, std::string data, bool binary) {
                    if (data == "fim") return ws->close("até logo");
                    if (data == "enche") {
                      for (int i = 0; i < 64; ++i) ws->send(std::string(256 * 1024, 'z'), true);
                      ws->send(std::to_string(ws->buffered()), false);
                      return;
                    }
                    ws->send((binary ? "b:" : "t:") + data, binary);
                  };
                  h.drained = [this](const std::shared_ptr<web::WebSocket>&) { ++drained; };
                  h.closed = [this](const std::shared_ptr<web::WebSocket>&) { ++closed; };
                  return h;
                });
  }
  std::unique_ptr<web::SocketClient> open(const std::string& target, const web::Headers& headers = {},
                                          int* status = nullptr) {
    return web::SocketClient::open("127.0.0.1", port(), target, headers, status);
  }
};

TEST_F(WebSocketTest, FramesBothWaysUnchanged) {
  auto ws = open("/sessao?codigo=certo", {{"Host", "localhost:1"}, {"Origin", "http://localhost:1"}});
  ASSERT_TRUE(ws);
  const std::string bytes("\x1b[0m\x00\xff\xc4", 6);
  ASSERT_TRUE(ws->send(bytes, true));
  auto frame = ws->receive(seconds(5));
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->binary);
  EXPECT_EQ(frame->data, "b:" + bytes);
  ASSERT_TRUE(ws->send("{\"som\":1}", false));
  frame = ws->receive(seconds(5));
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->binary);
  EXPECT_EQ(frame->data, "t:{\"som\":1}");
  // The server's close reaches the client with its reason, and the handler hears of the end once.
  ASSERT_TRUE(ws->send("fim", false));
  EXPECT_FALSE(ws->receive(seconds(5)));
  EXPECT_TRUE(ws->closed());
  EXPECT_EQ(ws->close_reason(), "até logo");
  for (int i = 0; i < 100 && closed == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(closed, 1);
}

TEST_F(WebSocketTest, AForeignOriginOrAWrongCodeIsRefusedBeforeTheHandler) {
  struct Case {
    const char* what;
    std::string target;
    web::Headers headers;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"another page's origin",
            "/sessao?codigo=certo",
            {{"Host", "localhost"}, {"Origin", "http://exemplo.com"}},
            403},
           {"an origin of another port",
            "/sessao?codigo=certo",
            {{"Host", "localhost:1"}, {"Origin", "http://localhost:2"}},
            403},
           {"another scheme", "/sessao?codigo=certo", {{"Host", "localhost"}, {"Origin", "https://localhost"}}, 403},
           {"no origin", "/sessao?codigo=certo", {{"Host", "localhost"}, {"Origin", ""}}, 403},
           {"a foreign host", "/sessao?codigo=certo", {{"Host", "exemplo.com"}, {"Origin", "http://exemplo.com"}}, 403},
           {"a wrong code", "/sessao?codigo=errado", {{"Host", "localhost"}, {"Origin", "http://localhost"}}, 403},
           {"no code", "/sessao", {{"Host", "localhost"}, {"Origin", "http://localhost"}}, 403},
       }) {
    int status = 0;
    EXPECT_FALSE(open(c.target, c.headers, &status)) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
  EXPECT_EQ(accepted, 0);
}

// A client that does not read: what is queued for it grows past the high
// mark, and once it reads, the producer hears that it may go on.
TEST_F(WebSocketTest, BackPressureReportsWhatWaitsAndWhenItDrained) {
  auto ws = open("/sessao?codigo=certo");
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->send("enche", false));
  std::this_thread::sleep_for(milliseconds(300));
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(last);
    EXPECT_GT(last->buffered(), std::size_t{1} << 20);
  }
  EXPECT_EQ(drained, 0);
  std::size_t bytes = 0;
  std::optional<web::Frame> f;
  while ((f = ws->receive(seconds(5))) && f->binary) bytes += f->data.size();
  ASSERT_TRUE(f);
  EXPECT_EQ(bytes, 64u * 256 * 1024);
  EXPECT_GT(std::stoul(f->data), 60u * 256 * 1024);  // what the server had queued when it asked
  for (int i = 0; i < 100 && drained == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(drained, 1);
  std::lock_guard lock(mutex);
  EXPECT_EQ(last->buffered(), 0u);
}

class WebFullTest : public WebSocketTest {
 protected:
  void SetUp() override {
    limits.connections = 4;
    limits.keep_alive = seconds(30);
    limits.request_deadline = seconds(30);
    start();
  }
};

// Full: the connection that serves no one makes room, the longest idle
// first, then the slowest; sessions are never closed for a newcomer.
TEST_F(WebFullTest, ANewcomerIsServedAndTheLongestIdleOrSlowestMakesRoom) {
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const auto newcomer = [&] {
    RawConnection c(port());
    EXPECT_TRUE(c.send("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(c.closed_within(seconds(5)));
    return c.received.ends_with("raiz");
  };
  const auto slow_client = [&] {
    auto c = std::make_unique<RawConnection>(port());
    EXPECT_TRUE(c->send("GET / HTTP/1.1\r\nHost: loc"));
    std::this_thread::sleep_for(milliseconds(50));
    return c;
  };
  auto slow_old = slow_client();
  auto slow_new = slow_client();
  auto session = open("/sessao?codigo=certo");
  ASSERT_TRUE(session);
  RawConnection idle(port());
  ASSERT_TRUE(idle.send(request));
  EXPECT_FALSE(idle.closed_within(milliseconds(100)));
  EXPECT_TRUE(contains(idle.received, "raiz"));
  EXPECT_EQ(server->open_connections(), 4u);

  // The idle one goes first, though the slow ones are older.
  EXPECT_TRUE(newcomer());
  EXPECT_TRUE(idle.closed_within(seconds(2)));
  auto slow_newest = slow_client();
  EXPECT_TRUE(newcomer());
  EXPECT_TRUE(slow_old->closed_within(seconds(2)));
  EXPECT_FALSE(slow_new->closed_within(milliseconds(50)));

  // Sessions stay: once only sessions are left, the newcomer is the one refused.
  std::vector<std::unique_ptr<web::SocketClient>> sessions;
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(open("/sessao?codigo=certo"));
    ASSERT_TRUE(sessions.back());
  }
  EXPECT_TRUE(slow_new->closed_within(seconds(2)));
  EXPECT_TRUE(slow_newest->closed_within(seconds(2)));
  EXPECT_FALSE(get("/"));
  for (const auto& ws : sessions) {
    ASSERT_TRUE(ws->send("x", false));
    const auto echo = ws->receive(seconds(5));
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, "t:x");
  }
}

TEST_F(WebSocketTest, StopClosesEveryConnectionAtOnce) {
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nHost: localhost\r\n"));
  }
  auto ws = open("/sessao?codigo=certo");
  ASSERT_TRUE(ws);
  const auto begun = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, seconds(1));
  for (const auto& c : slow) EXPECT_TRUE(c->closed_within(seconds(1)));
  EXPECT_FALSE(ws->receive(seconds(1)));
  EXPECT_TRUE(ws->closed());
  EXPECT_EQ(closed, 1);
  last.reset();
  EXPECT_EQ(server->open_connections(), 0u);
}

TEST_F(WebSocketTest, StopSendsWhatAClosedSocketWasToldLastBeforeItShuts) {
  auto ws = open("/sessao?codigo=certo");
  ASSERT_TRUE(ws);
  for (int i = 0; i < 500 && !last; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    std::lock_guard lock(mutex);
    if (last) break;
  }
  // Too much to be in the socket's buffers when the stop comes: only a stop
  // that waits lets it out whole, with the last message and the close after it.
  const std::size_t big = 4u << 20;
  std::vector<web::Frame> got;
  std::thread reader([&] {
    while (auto f = ws->receive(seconds(5))) got.push_back(std::move(*f));
  });
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(last);
    last->send(std::string(big, 'u'), true);
    last->send("{\"tipo\":\"fim\"}", false);
    last->close("servidor");
    last.reset();
  }
  server->stop();
  reader.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data.size(), big);
  EXPECT_EQ(got[1].data, "{\"tipo\":\"fim\"}");
  EXPECT_TRUE(ws->closed());
  EXPECT_EQ(ws->close_reason(), "servidor");
}

// HTTPS from a certificate and key in PEM files.
TEST(WebTlsTest, ServesOverTlsAndSaysWhenTheFilesCannotBeUsed) {
  const auto dir = std::filesystem::temp_directory_path() / ("web-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " + key +
                           " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);

  web::Server server;
  EXPECT_TRUE(server.use_tls(cert, (dir / "nenhuma.pem").string()));
  ASSERT_FALSE(server.use_tls(cert, key));
  server.get("/", [](const web::Request& q, web::Response& r) { r.set_content(q.secure ? "seguro" : "?", "x/y"); });
  ASSERT_FALSE(server.listen("127.0.0.1", 0));
  server.start();
  web::Client tls("127.0.0.1", server.port());
  tls.use_tls();
  const auto reply = tls.Get("/");
  ASSERT_TRUE(reply) << tls.error();
  EXPECT_EQ(reply->body, "seguro");
  web::Client plain("127.0.0.1", server.port());
  plain.set_timeout(seconds(2));
  EXPECT_FALSE(plain.Get("/"));
  server.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
