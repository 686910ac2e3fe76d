#include "web/server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "base/parallel.h"
#include "beast.h"

namespace voctest::web {

using namespace base;

using Clock = std::chrono::steady_clock;

namespace {

// Files the process opens besides its connections: archives being read,
// its standard streams, the rings of a lab.
constexpr std::size_t kReservedFiles = 64;
// accept() out of descriptors: the listener rests this long before trying again.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
// How long a connection that is done with takes what the client still sends.
constexpr auto kLinger = std::chrono::milliseconds(1000);
// How long stop() lets connections end by themselves before it stops the threads.
constexpr auto kStopGrace = std::chrono::milliseconds(300);
// How long a stop waits for the WebSockets being closed to send what they
// were told last (a closing page's last message) before the sockets are shut.
constexpr auto kFlushGrace = std::chrono::seconds(1);

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> url_decoded(std::string_view text, bool plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
      continue;
    }
    out += plus && c == '+' ? ' ' : c;
  }
  return out;
}

std::optional<std::string> form_value(std::string_view encoded, std::string_view key) {
  while (!encoded.empty()) {
    const auto amp = encoded.find('&');
    const std::string_view pair = encoded.substr(0, amp);
    encoded.remove_prefix(amp == std::string_view::npos ? encoded.size() : amp + 1);
    const auto eq = pair.find('=');
    if (url_decoded(pair.substr(0, eq), true) != key) continue;
    return eq == std::string_view::npos ? std::string() : url_decoded(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

std::string exact(std::string_view path) {
  std::string out;
  for (const char c : path) {
    if (std::string_view(R"(\^$.|?*+()[]{})").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

namespace {

// The path (decoded) and the query of the request's target; false when
// either is malformed.
bool split_target(Request& request) {
  const auto question = request.target.find('?');
  auto path = url_decoded(std::string_view(request.target).substr(0, question), false);
  if (!path) return false;
  request.path = std::move(*path);
  request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
  return url_decoded(request.query, true).has_value();
}

std::size_t connection_total(std::size_t asked) {
  if (asked > 0) return asked;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 4096;
  const auto limit = static_cast<std::size_t>(files.rlim_cur);
  return limit > 2 * kReservedFiles ? limit - kReservedFiles : limit / 2;
}

// A Host header's name, when the rest of it is a port: "name", "name:N",
// "[v6]" or "[v6]:N".
std::optional<std::string> host_name(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = host.substr(0, close + 1);
    port = host.substr(close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon);
  }
  if (!port.empty()) {
    if (port.size() < 2 || port.size() > 6 || port[0] != ':') return std::nullopt;
    for (char c : port.substr(1))
      if (c < '0' || c > '9') return std::nullopt;
  }
  std::string out(name);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_token(std::string_view method) {
  return !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) return v;
  return std::nullopt;
}

bool Request::has_param(std::string_view key) const { return form_value(query, key).has_value(); }

std::string Request::param(std::string_view key) const { return form_value(query, key).value_or(""); }

std::optional<std::string> Request::form(std::string_view key) const { return form_value(body, key); }

std::optional<std::string> Request::cookie(std::string_view name) const {
  const auto header_value = header("Cookie");
  if (!header_value) return std::nullopt;
  std::string_view rest = *header_value;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return std::nullopt;
}

bool Request::same_origin() const {
  const auto origin = header("Origin");
  const auto host = header("Host");
  if (!origin || !host || host->empty()) return false;
  const std::string_view o = *origin;
  const std::string_view scheme = secure ? "https://" : "http://";
  if (o.size() != scheme.size() + host->size() || !same_name(o.substr(0, scheme.size()), scheme)) return false;
  return same_name(o.substr(scheme.size()), *host);
}

void Response::set_header(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (same_name(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void Response::set_content(std::string content, std::string content_type) {
  body = std::move(content);
  set_header("Content-Type", std::move(content_type));
}

void Response::set_content(std::shared_ptr<const std::string> content, std::string content_type) {
  shared_body = std::move(content);
  body.clear();
  set_header("Content-Type", std::move(content_type));
}

void Response::redirect(const std::string& location, int code) {
  status = code;
  set_header("Location", location);
}

unsigned worker_count(unsigned asked) {
  if (asked > 0) return asked;
  return std::clamp(thread_count(0), 4u, 16u);
}

namespace {

struct Route {
  std::regex pattern;
  bool post = false;
  Handler handler;
  DeferredHandler deferred;
  Headers headers;  // in place of the defaults of those names
};

struct SocketRoute {
  std::string path;
  WebSocketAccept accept;
};

// What a connection is doing, for the choice of which one makes room.
// `closing`: a WebSocket whose handler has closed it, with what it said last
// still to go out.
enum class Phase { reading, handling, writing, idle, websocket, closing };

struct Registered {
  int fd = -1;
  Phase phase = Phase::reading;
  Clock::time_point since;
  bool session = false;
};

// Lets an answer that comes after the server stopped go nowhere.
struct Liveness {
  std::mutex mutex;
  bool alive = true;
};

}  // namespace

struct detail::ServerState {
  explicit ServerState(Limits l)
      : limits(l), total(connection_total(l.connections)), threads(worker_count(l.workers)) {}

  const Limits limits;
  const std::size_t total;
  const unsigned threads;

  std::vector<Route> routes;
  std::vector<SocketRoute> sockets;
  std::vector<std::string> hosts;
  Headers defaults;
  ErrorPage error_page;

  std::optional<ssl::context> tls;
  int first_port = 0;
  std::atomic<bool> stopping{false};
  std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>();

  mutable std::mutex registry_mutex;
  std::map<std::uint64_t, Registered> registry;
  std::condition_variable emptied;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::shared_ptr<void>> held;  // connections waiting for a deferred answer

  std::mutex end_mutex;
  std::condition_variable end_cv;
  bool ended = false;
  bool started = false;

  // Last, so that it goes first: the connections that its queues still
  // hold end while all of the above is there.
  const unsigned io_threads = std::clamp(threads / 4, 2u, 4u);
  net::io_context ioc{static_cast<int>(io_threads)};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::unique_ptr<net::steady_timer>> rests;
  std::vector<std::thread> pool;      // the I/O threads
  net::thread_pool workers{threads};  // the routes'

  void accept(std::size_t which);
  void accepted(std::size_t which, tcp::socket socket);
  bool make_room();

  std::uint64_t enrol(int fd) {
    std::lock_guard lock(registry_mutex);
    const std::uint64_t id = ++next_id;
    // One that came as the server stopped ends with the others.
    if (stopping) {
      ::shutdown(fd, SHUT_RDWR);
      fd = -1;
    }
    registry[id] = Registered{fd, Phase::reading, Clock::now(), false};
    return id;
  }
  void mark(std::uint64_t id, Phase phase, bool session = false) {
    std::lock_guard lock(registry_mutex);
    if (const auto it = registry.find(id); it != registry.end()) {
      it->second.phase = phase;
      it->second.since = Clock::now();
      it->second.session = session;
    }
  }
  // A WebSocket's end: nothing of it is left to go out.
  void socket_ended(std::uint64_t id) {
    std::lock_guard lock(registry_mutex);
    if (const auto it = registry.find(id); it != registry.end() && it->second.phase == Phase::closing) {
      it->second.phase = Phase::websocket;
      emptied.notify_all();
    }
  }
  void leave(std::uint64_t id) {
    std::lock_guard lock(registry_mutex);
    registry.erase(id);
    emptied.notify_all();
  }
  void hold(std::uint64_t id, std::shared_ptr<void> connection) {
    std::lock_guard lock(registry_mutex);
    held[id] = std::move(connection);
  }
  std::shared_ptr<void> release(std::uint64_t id) {
    std::lock_guard lock(registry_mutex);
    const auto it = held.find(id);
    if (it == held.end()) return nullptr;
    auto connection = std::move(it->second);
    held.erase(it);
    return connection;
  }

  // The answer of a refusal, with its page.
  Response refusal(Refusal why, int status) const {
    Response r;
    r.status = status;
    if (error_page) error_page(why, r);
    return r;
  }

  // The answer as the client gets it: an error without a body given its
  // page, and every header in one list: the defaults, then the route's in
  // place of those names, then the answer's own in place of both.
  Response finished(Response r, const Route* route) const {
    if (r.status >= 400 && r.body.empty() && !r.shared_body && error_page) error_page(Refusal::none, r);
    Headers out;
    const auto named_in = [](const Headers& list, const std::string& name) {
      return std::any_of(list.begin(), list.end(), [&](const auto& h) { return same_name(h.first, name); });
    };
    const Headers none;
    const Headers& own_route = route ? route->headers : none;
    for (const auto& header : defaults) {
      if (!named_in(own_route, header.first) && !named_in(r.headers, header.first)) out.push_back(header);
    }
    for (const auto& header : own_route) {
      if (!named_in(r.headers, header.first)) out.push_back(header);
    }
    for (auto& header : r.headers) out.push_back(std::move(header));
    r.headers = std::move(out);
    return r;
  }

  // The answer as it goes out, its body in `owner` (shared, not copied,
  // when the route gave a shared one).
  http::response<http::span_body<const char>> render(Response r, const Route* route, unsigned version, bool keep_alive,
                                                     bool head, std::shared_ptr<const std::string>& owner) const {
    r = finished(std::move(r), route);
    http::response<http::span_body<const char>> out;
    out.version(version);
    out.result(static_cast<unsigned>(r.status));
    for (const auto& [name, value] : r.headers) out.insert(name, value);
    owner = r.shared_body ? std::move(r.shared_body) : std::make_shared<const std::string>(std::move(r.body));
    if (!head) out.body() = boost::beast::span<const char>(owner->data(), owner->size());
    out.content_length(owner->size());
    out.keep_alive(keep_alive);
    return out;
  }

  // The route that answers the request, its captures set; `post_here`:
  // some route takes a POST of this path.
  const Route* route_for(Request& req, bool& post_here) const {
    const bool get = req.method == "GET" || req.method == "HEAD";
    const Route* found = nullptr;
    post_here = false;
    for (const Route& route : routes) {
      std::smatch m;
      if (!std::regex_match(req.path, m, route.pattern)) continue;
      if (route.post) post_here = true;
      if (found || route.post != (req.method == "POST") || (!route.post && !get)) continue;
      found = &route;
      for (const auto& part : m) req.matches.push_back(part.str());
    }
    return found;
  }

  // A Host header that this server answers: 0, else the refusal's status.
  int host_check(const Request& req) const {
    int count = 0;
    std::string_view value;
    for (const auto& [n, v] : req.headers) {
      if (!same_name(n, "host")) continue;
      ++count;
      value = v;
    }
    if (count > 1) return 400;
    if (count == 0) return 403;
    for (const char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) return 400;
    }
    const auto name = host_name(value);
    if (!name) return 403;
    if (hosts.empty()) return 0;
    return std::find(hosts.begin(), hosts.end(), *name) != hosts.end() ? 0 : 403;
  }
};

namespace {

template <class Stream>
class SocketSession;

// One HTTP connection, from its first byte to its close (or its upgrade).
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(detail::ServerState& server, Stream stream, std::uint64_t id, std::string remote)
      : server_(server), stream_(std::move(stream)), id_(id), remote_(std::move(remote)) {}
  ~HttpSession() {
    if (!upgraded_) server_.leave(id_);
  }

  void start() {
    beast::get_lowest_layer(stream_).expires_after(server_.limits.request_deadline);
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      read_head();
    } else {
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) self->read_head();
      });
    }
  }

 private:
  using Self = HttpSession<Stream>;

  void read_head() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.head_bytes));
    // The body's length is judged once the method and route are known.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->headed(ec); });
  }

  // Waits for the next request of a kept-alive connection: up to keep_alive
  // for its first byte, then the request's own deadline.
  void await_next() {
    server_.mark(id_, Phase::idle);
    if (buffer_.size() > 0) {
      begin_request();
      return;
    }
    beast::get_lowest_layer(stream_).expires_after(server_.limits.keep_alive);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return;
                              self->buffer_.commit(n);
                              self->begin_request();
                            });
  }

  void begin_request() {
    server_.mark(id_, Phase::reading);
    beast::get_lowest_layer(stream_).expires_after(server_.limits.request_deadline);
    read_head();
  }

  void headed(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(Refusal::too_large, 431);
    // A client that went, or never finished its head, gets no answer.
    if (ec && (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == http::error::partial_message ||
               ec == net::error::eof || ec == net::error::operation_aborted || ec == net::error::connection_reset ||
               ec.category() == net::error::get_ssl_category() || ec.category() == net::error::get_system_category())) {
      return;
    }
    if (ec) return refuse(Refusal::bad_request, 400);
    const auto& head = parser_->get();
    request_ = Request{};
    route_ = nullptr;
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    for (const auto& field : head) request_.headers.emplace_back(field.name_string(), field.value());
    request_.remote_address = remote_;
    request_.secure = !std::is_same_v<Stream, beast::tcp_stream>;
    request_.head = request_.method == "HEAD";
    version_ = head.version();
    keep_alive_ = head.keep_alive();
    if (!split_target(request_)) return refuse(Refusal::bad_request, 400);

    if (const int status = server_.host_check(request_); status != 0) {
      return refuse(status == 400 ? Refusal::bad_request : Refusal::host, status);
    }
    const bool get = request_.method == "GET" || request_.method == "HEAD";
    if (get && websocket::is_upgrade(head)) {
      for (const SocketRoute& route : server_.sockets) {
        if (route.path != request_.path) continue;
        if (!request_.same_origin()) return refuse(Refusal::origin, 403);
        return upgrade(route);
      }
    }
    bool post_here = false;
    route_ = server_.route_for(request_, post_here);
    if (!route_ && !get && is_token(request_.method)) {
      Response r = server_.refusal(Refusal::method, 405);
      r.set_header("Allow", post_here ? "GET, HEAD, POST" : "GET, HEAD");
      return answer(std::move(r), false);
    }
    if (!route_ && !get) return refuse(Refusal::bad_request, 400);
    if (const auto length = parser_->content_length(); length && *length > server_.limits.body_bytes) {
      return refuse(Refusal::too_large, 413);
    }
    if (parser_->is_done()) return dispatch();
    parser_->body_limit(server_.limits.body_bytes);
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code e, std::size_t) {
      if (e == http::error::body_limit) return self->refuse(Refusal::too_large, 413);
      if (e) return;
      self->dispatch();
    });
  }

  // The route runs on a worker, never on the threads that read and write:
  // a page that takes a while must not hold up the reading of others.
  void dispatch() {
    request_.body = std::move(parser_->get().body());
    if (!route_) return answer(server_.refusal(Refusal::not_found, 404), keep_alive_);
    server_.mark(id_, Phase::handling);
    net::post(server_.workers, [self = this->shared_from_this()] { self->run_route(); });
  }

  // On a worker; the answer goes back to the connection's own strand.
  void run_route() {
    auto reply = [executor = stream_.get_executor()](std::shared_ptr<Self> self, Response r) {
      net::post(executor, [self = std::move(self), r = std::move(r)]() mutable {
        self->answer(std::move(r), self->keep_alive_);
      });
    };
    if (route_->deferred) {
      // The server holds the connection until its answer comes, so that
      // whoever holds the answer never outlives what it writes to.
      server_.hold(id_, this->shared_from_this());
      auto liveness = server_.liveness;
      auto once = std::make_shared<std::atomic<bool>>(false);
      detail::ServerState* state = &server_;
      const std::uint64_t id = id_;
      try {
        route_->deferred(request_, [state, id, liveness, once, reply](Response r) {
          if (once->exchange(true)) return;
          std::lock_guard lock(liveness->mutex);
          if (!liveness->alive) return;
          auto held = state->release(id);
          if (held) reply(std::static_pointer_cast<Self>(held), std::move(r));
        });
      } catch (...) {
        if (!once->exchange(true) && server_.release(id_)) {
          keep_alive_ = false;
          reply(this->shared_from_this(), server_.refusal(Refusal::failure, 500));
        }
      }
      return;
    }
    Response r;
    try {
      route_->handler(request_, r);
    } catch (...) {
      r = server_.refusal(Refusal::failure, 500);
    }
    reply(this->shared_from_this(), std::move(r));
  }

  void refuse(Refusal why, int status) { answer(server_.refusal(why, status), false); }

  void answer(Response r, bool keep) {
    const bool again = keep && !server_.stopping && ++served_ < server_.limits.requests_per_connection;
    response_ = server_.render(std::move(r), route_, version_, again, request_.head, body_);
    server_.mark(id_, Phase::writing);
    beast::get_lowest_layer(stream_).expires_after(server_.limits.response_deadline);
    http::async_write(stream_, response_, [self = this->shared_from_this(), again](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (!again) return self->linger();
      self->await_next();
    });
  }

  // The answer is out and nothing more will be read: the rest of what the
  // client sends is taken and dropped until it closes too, for a little
  // while, so that a close with unread bytes (a reset) cannot destroy the
  // answer before the client has read it.
  void linger() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    server_.mark(id_, Phase::idle);
    beast::get_lowest_layer(stream_).expires_after(kLinger);
    buffer_.clear();
    beast::get_lowest_layer(stream_).async_read_some(
        buffer_.prepare(4096), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
          if (!ec) self->linger_more();
        });
  }
  void linger_more() {
    buffer_.clear();
    beast::get_lowest_layer(stream_).async_read_some(
        buffer_.prepare(4096), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
          if (!ec) self->linger_more();
        });
  }

  void upgrade(const SocketRoute& route);

  detail::ServerState& server_;
  Stream stream_;
  const std::uint64_t id_;
  const std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  const Route* route_ = nullptr;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  std::size_t served_ = 0;
  http::response<http::span_body<const char>> response_;
  std::shared_ptr<const std::string> body_;  // what response_'s body points into
  bool upgraded_ = false;
};

// One WebSocket: a read loop handing each message to its handler, and a
// queue of frames for the client written one at a time.
template <class Stream>
class SocketSession : public WebSocket, public std::enable_shared_from_this<SocketSession<Stream>> {
 public:
  SocketSession(detail::ServerState& server, Stream stream, std::uint64_t id, Request request,
                WebSocketHandlers handlers)
      : server_(server),
        ws_(std::move(stream)),
        id_(id),
        request_(std::move(request)),
        handlers_(std::move(handlers)),
        liveness_(server.liveness) {}
  ~SocketSession() override { server_.leave(id_); }

  void start(http::request<http::string_body> upgrade_request) {
    server_.mark(id_, Phase::websocket, handlers_.holds_session);
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = server_.limits.request_deadline;
    timeouts.idle_timeout = server_.limits.websocket_idle;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(server_.limits.message_bytes);
    ws_.set_option(websocket::stream_base::decorator([this](websocket::response_type& res) {
      for (const auto& [name, value] : server_.defaults) res.set(name, value);
    }));
    upgrade_request_ = std::move(upgrade_request);
    ws_.async_accept(upgrade_request_, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return self->finish();
      self->open_ = true;
      if (self->handlers_.opened) self->handlers_.opened(self);
      self->read();
      if (!self->writing_) self->write();
    });
  }

  void send(std::string data, bool binary) override {
    const std::size_t size = data.size();
    if (buffered_.fetch_add(size) + size > handlers_.high_water) above_ = true;
    net::post(ws_.get_executor(), [self = this->shared_from_this(), data = std::move(data), binary]() mutable {
      if (self->ended_ || self->closing_) {
        self->buffered_ -= data.size();
        return;
      }
      self->queue_.emplace_back(std::move(data), binary);
      if (!self->writing_) self->write();
    });
  }

  std::size_t buffered() const override { return buffered_.load(); }

  void close(std::string reason) override {
    // At once, not on the strand: a stop that comes next waits for it.
    server_.mark(id_, Phase::closing, handlers_.holds_session);
    net::post(ws_.get_executor(), [self = this->shared_from_this(), reason = std::move(reason)]() mutable {
      if (self->ended_ || self->closing_) return;
      self->closing_ = true;
      self->close_reason_ = std::move(reason);
      if (!self->writing_) self->write();
    });
  }

  const Request& request() const override { return request_; }

 private:
  void read() {
    ws_.async_read(in_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->finish();
      std::string data = beast::buffers_to_string(self->in_.data());
      self->in_.consume(self->in_.size());
      if (self->handlers_.message) self->handlers_.message(self, std::move(data), self->ws_.got_binary());
      self->read();
    });
  }

  // The next frame of the queue, or the close once it is empty. Frames
  // queued before the handshake wait for it.
  void write() {
    if (!open_ || ended_) return;
    if (queue_.empty()) {
      if (closing_ && !close_sent_) {
        close_sent_ = writing_ = true;
        websocket::close_reason why(websocket::close_code::normal);
        why.reason = close_reason_;
        ws_.async_close(why, [self = this->shared_from_this()](beast::error_code) {
          self->writing_ = false;
          self->finish();
        });
      }
      return;
    }
    writing_ = true;
    ws_.binary(queue_.front().second);
    ws_.async_write(net::buffer(queue_.front().first),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->written(ec); });
  }

  void written(beast::error_code ec) {
    writing_ = false;
    const std::size_t size = queue_.front().first.size();
    queue_.pop_front();
    const std::size_t left = buffered_.fetch_sub(size) - size;
    if (ec || ended_) return finish();
    if (above_ && left <= handlers_.low_water) {
      above_ = false;
      if (handlers_.drained) handlers_.drained(this->shared_from_this());
    }
    write();
  }

  // Once: the handlers hear of the end. The frames still queued go once no
  // write holds them.
  void finish() {
    if (!writing_) {
      for (const auto& frame : queue_) buffered_ -= frame.first.size();
      queue_.clear();
    }
    if (ended_) return;
    ended_ = true;
    server_.socket_ended(id_);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    if (open_ && handlers_.closed) handlers_.closed(this->shared_from_this());
  }

  detail::ServerState& server_;
  websocket::stream<Stream> ws_;
  const std::uint64_t id_;
  const Request request_;
  const WebSocketHandlers handlers_;
  std::shared_ptr<Liveness> liveness_;
  http::request<http::string_body> upgrade_request_;
  beast::flat_buffer in_;
  std::deque<std::pair<std::string, bool>> queue_;
  std::atomic<std::size_t> buffered_{0};
  std::atomic<bool> above_{false};
  bool writing_ = false;
  bool closing_ = false;
  bool open_ = false;
  bool close_sent_ = false;
  bool ended_ = false;
  std::string close_reason_;
};

template <class Stream>
void HttpSession<Stream>::upgrade(const SocketRoute& route) {
  Response refusal;
  std::optional<WebSocketHandlers> handlers;
  try {
    handlers = route.accept(request_, refusal);
  } catch (...) {
    return refuse(Refusal::failure, 500);
  }
  if (!handlers) {
    if (refusal.status < 400) refusal.status = 403;
    return answer(std::move(refusal), false);
  }
  upgraded_ = true;
  auto session =
      std::make_shared<SocketSession<Stream>>(server_, std::move(stream_), id_, request_, std::move(*handlers));
  session->start(parser_->release());
}

}  // namespace

void detail::ServerState::accept(std::size_t which) {
  acceptors[which]->async_accept(net::make_strand(ioc), [this, which](beast::error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory) {
      rests[which]->expires_after(kAcceptRest);
      rests[which]->async_wait([this, which](beast::error_code e) {
        if (!e && !stopping) accept(which);
      });
      return;
    }
    if (!ec) accepted(which, std::move(socket));
    accept(which);
  });
}

// When full: the connection longest idle between requests goes, else the
// one longest at reading its request or its answer. A connection whose
// request is being answered, or that holds a session, stays.
bool detail::ServerState::make_room() {
  std::lock_guard lock(registry_mutex);
  const auto live = std::count_if(registry.begin(), registry.end(), [](const auto& r) { return r.second.fd >= 0; });
  if (static_cast<std::size_t>(live) < total) return true;
  const Registered* victim = nullptr;
  for (const auto& [id, r] : registry) {
    if (r.session || r.phase == Phase::handling || r.fd < 0) continue;
    const bool idle = r.phase == Phase::idle;
    if (!victim) {
      victim = &r;
      continue;
    }
    const bool victim_idle = victim->phase == Phase::idle;
    if ((idle && !victim_idle) || (idle == victim_idle && r.since < victim->since)) victim = &r;
  }
  if (!victim) return false;
  // Its own strand sees the end at its next read or write, and closes.
  ::shutdown(victim->fd, SHUT_RDWR);
  const_cast<Registered*>(victim)->fd = -1;
  return true;
}

void detail::ServerState::accepted(std::size_t, tcp::socket socket) {
  if (!make_room()) {
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  const auto endpoint = socket.remote_endpoint(ec);
  const std::string remote = ec ? std::string() : endpoint.address().to_string();
  const std::uint64_t id = enrol(socket.native_handle());
  if (tls) {
    using Tls = beast::ssl_stream<beast::tcp_stream>;
    std::make_shared<HttpSession<Tls>>(*this, Tls(beast::tcp_stream(std::move(socket)), *tls), id, remote)->start();
  } else {
    std::make_shared<HttpSession<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)), id, remote)->start();
  }
}

Server::Server(Limits limits) : impl_(std::make_shared<detail::ServerState>(limits)) {}

Server::~Server() {
  stop();
  std::map<std::uint64_t, std::shared_ptr<void>> held;
  {
    std::lock_guard lock(impl_->liveness->mutex);
    impl_->liveness->alive = false;
    std::lock_guard registry(impl_->registry_mutex);
    held.swap(impl_->held);
  }
  // Connections whose answer never came end here, while the threads'
  // context still stands.
  held.clear();
}

void Server::get(const std::string& pattern, Handler handler, Headers headers) {
  impl_->routes.push_back(Route{std::regex(pattern), false, std::move(handler), {}, std::move(headers)});
}

void Server::get_deferred(const std::string& pattern, DeferredHandler handler, Headers headers) {
  impl_->routes.push_back(Route{std::regex(pattern), false, {}, std::move(handler), std::move(headers)});
}

void Server::post(const std::string& pattern, Handler handler, Headers headers) {
  impl_->routes.push_back(Route{std::regex(pattern), true, std::move(handler), {}, std::move(headers)});
}

void Server::post_deferred(const std::string& pattern, DeferredHandler handler, Headers headers) {
  impl_->routes.push_back(Route{std::regex(pattern), true, {}, std::move(handler), std::move(headers)});
}

void Server::websocket(std::string path, WebSocketAccept accept) {
  impl_->sockets.push_back(SocketRoute{std::move(path), std::move(accept)});
}

void Server::set_hosts(std::vector<std::string> names) {
  for (std::string& n : names)
    for (char& c : n) c = lower(c);
  impl_->hosts = std::move(names);
}

void Server::set_default_headers(Headers headers) { impl_->defaults = std::move(headers); }

void Server::set_error_page(ErrorPage page) { impl_->error_page = std::move(page); }

std::optional<std::string> Server::use_tls(const std::string& certificate_file, const std::string& key_file) {
  try {
    ssl::context context(ssl::context::tls_server);
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    context.use_certificate_chain_file(certificate_file);
    context.use_private_key_file(key_file, ssl::context::pem);
    impl_->tls.emplace(std::move(context));
  } catch (const boost::system::system_error& e) {
    return "O certificado \"" + certificate_file + "\" ou a chave \"" + key_file +
           "\" não pôde ser usado: " + e.code().message();
  }
  return std::nullopt;
}

std::optional<std::string> Server::listen(const std::string& address, int port, int* error) {
  detail::ServerState& s = *impl_;
  if (error) *error = 0;
  beast::error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec) {
    if (error) *error = EINVAL;
    return "O endereço \"" + address + "\" não é um endereço IP.";
  }
  auto acceptor = std::make_unique<tcp::acceptor>(s.ioc);
  const tcp::endpoint endpoint(ip, static_cast<std::uint16_t>(port));
  acceptor->open(endpoint.protocol(), ec);
  // Not SO_REUSEPORT, which would let a second server share the port
  // unnoticed; a restart may still reuse it at once.
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec && ip.is_v6()) acceptor->set_option(net::ip::v6_only(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  // Many browsers connecting at once must not wait for the retry of a
  // dropped connection.
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error) *error = ec.value();
    return "Não foi possível escutar em " + address + ":" + std::to_string(port) + ": " + ec.message();
  }
  if (s.acceptors.empty()) s.first_port = acceptor->local_endpoint().port();
  s.acceptors.push_back(std::move(acceptor));
  s.rests.push_back(std::make_unique<net::steady_timer>(s.ioc));
  return std::nullopt;
}

int Server::port() const { return impl_->first_port; }
unsigned Server::workers() const { return impl_->threads; }

std::size_t Server::open_connections() const {
  std::lock_guard lock(impl_->registry_mutex);
  return impl_->registry.size();
}

Response Server::serve(Request request) const {
  const detail::ServerState& s = *impl_;
  if (request.method == "HEAD") request.head = true;
  if (!split_target(request)) return s.finished(s.refusal(Refusal::bad_request, 400), nullptr);
  if (const int status = s.host_check(request); status != 0) {
    return s.finished(s.refusal(status == 400 ? Refusal::bad_request : Refusal::host, status), nullptr);
  }
  const bool get = request.method == "GET" || request.method == "HEAD";
  bool post_here = false;
  const Route* route = s.route_for(request, post_here);
  if (!route && !get && is_token(request.method)) {
    Response r = s.refusal(Refusal::method, 405);
    r.set_header("Allow", post_here ? "GET, HEAD, POST" : "GET, HEAD");
    return s.finished(std::move(r), nullptr);
  }
  if (!route) return s.finished(s.refusal(get ? Refusal::not_found : Refusal::bad_request, get ? 404 : 400), nullptr);
  Response r;
  try {
    if (route->deferred) {
      std::promise<Response> promise;
      auto future = promise.get_future();
      auto once = std::make_shared<std::atomic<bool>>(false);
      route->deferred(request, [&promise, once](Response answer) {
        if (!once->exchange(true)) promise.set_value(std::move(answer));
      });
      r = future.get();
    } else {
      route->handler(request, r);
    }
  } catch (...) {
    r = s.refusal(Refusal::failure, 500);
  }
  r = s.finished(std::move(r), route);
  if (request.head) {
    r.body.clear();
    r.shared_body.reset();
  }
  return r;
}

void Server::start() {
  detail::ServerState& s = *impl_;
  if (s.started) return;
  s.started = true;
  s.work.emplace(s.ioc.get_executor());
  for (std::size_t i = 0; i < s.acceptors.size(); ++i) s.accept(i);
  for (unsigned i = 0; i < s.io_threads; ++i) {
    s.pool.emplace_back([&s] {
      for (;;) {
        try {
          s.ioc.run();
          return;
        } catch (...) {
          // A handler's escape ends that handler, not the server.
        }
      }
    });
  }
}

void Server::stop() {
  detail::ServerState& s = *impl_;
  if (s.stopping.exchange(true)) {
    for (auto& t : s.pool)
      if (t.joinable()) t.join();
    s.workers.join();
    return;
  }
  // What the handlers said last to the WebSockets they closed goes out first,
  // within a bound; then every connection sees its end at once, whatever its
  // strand is busy with.
  {
    std::unique_lock lock(s.registry_mutex);
    s.emptied.wait_for(lock, kFlushGrace, [&] {
      return std::none_of(s.registry.begin(), s.registry.end(),
                          [](const auto& r) { return r.second.phase == Phase::closing && r.second.fd >= 0; });
    });
    for (auto& [id, r] : s.registry) {
      if (r.fd >= 0) ::shutdown(r.fd, SHUT_RDWR);
      r.fd = -1;
    }
  }
  for (std::size_t i = 0; i < s.acceptors.size(); ++i) {
    net::post(s.acceptors[i]->get_executor(), [&s, i] {
      beast::error_code ignored;
      s.acceptors[i]->close(ignored);
      s.rests[i]->cancel();
    });
  }
  s.work.reset();
  // Their strands end them at once; whatever still waits (a timer, a
  // deferred answer) is not waited for long.
  {
    std::unique_lock lock(s.registry_mutex);
    s.emptied.wait_for(lock, kStopGrace, [&] { return s.registry.empty(); });
  }
  s.ioc.stop();
  s.workers.stop();
  if (s.pool.empty()) {
    // Never started: the listeners close here.
    for (auto& a : s.acceptors) {
      beast::error_code ignored;
      a->close(ignored);
    }
  }
  for (auto& t : s.pool) t.join();
  s.workers.join();
  std::lock_guard lock(s.end_mutex);
  s.ended = true;
  s.end_cv.notify_all();
}

void Server::wait() {
  std::unique_lock lock(impl_->end_mutex);
  impl_->end_cv.wait(lock, [&] { return impl_->ended; });
}

}  // namespace voctest::web
