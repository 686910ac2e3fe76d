#pragma once

// An HTTP/1.1 server for pages on this machine or a school's network: routes
// by method and path, a WebSocket upgrade for chosen paths, optional HTTPS.
// Every connection has deadlines on its stream (the head and body of a
// request, the reading of its answer, the wait between kept-alive requests),
// the Host header is checked against the names the server answers to, and a
// server that is full makes room by closing the connection that serves no
// one (the longest idle, else the slowest), never by refusing a newcomer.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voctest::web {

namespace detail {
struct ServerState;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Limits {
  // From a new connection, or from the first byte after a kept-alive one
  // waited, to the last byte of the request's head and body.
  std::chrono::milliseconds request_deadline{10'000};
  // From the first byte of an answer to its last.
  std::chrono::milliseconds response_deadline{30'000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds keep_alive{1'000};
  // A WebSocket that has heard nothing (not even a pong) for this long is closed.
  std::chrono::milliseconds websocket_idle{30'000};
  // Connections open at once (0: what the limit on open files leaves).
  std::size_t connections = 0;
  // The largest head (request line and headers) and body of a request, and
  // the largest WebSocket message.
  std::size_t head_bytes = 16 * 1024;
  std::size_t body_bytes = 64 * 1024;
  std::size_t message_bytes = 64 * 1024;
  // The threads that run the routes (0: one a core, at least 4, at most 16);
  // a few more read and write, so that a slow page holds up no one's reading.
  unsigned workers = 0;
  std::size_t requests_per_connection = 1000;
};

// %XX as its byte, and "+" as a blank where `plus` says so (query values and
// form bodies); nothing when a "%" is not followed by two hex digits, which
// makes the whole text malformed, wherever it comes from.
std::optional<std::string> url_decoded(std::string_view text, bool plus);

// The first value of `key` in a query or a form body ("a=1&b=x%20y"),
// decoded; nothing when absent or malformed.
std::optional<std::string> form_value(std::string_view encoded, std::string_view key);

// A route pattern that matches `path` alone (its dots taken as dots).
std::string exact(std::string_view path);

struct Request {
  std::string method;  // as sent
  std::string target;  // as sent
  std::string path;    // the target up to its "?", percent-decoded
  std::string query;   // after the "?", as sent
  Headers headers;     // in the order sent
  std::string body;
  std::vector<std::string> matches;  // the route's captures; [0] is the whole path
  std::string remote_address;
  bool secure = false;  // came over TLS
  bool head = false;    // HEAD: answered as GET, without the body

  // The first header of that name (case aside).
  std::optional<std::string> header(std::string_view name) const;
  // A value of the query, percent- and "+"-decoded; the first of its name.
  bool has_param(std::string_view key) const;
  std::string param(std::string_view key) const;
  // A value of a form posted in the body (application/x-www-form-urlencoded).
  std::optional<std::string> form(std::string_view key) const;
  // The value of a cookie of the Cookie header.
  std::optional<std::string> cookie(std::string_view name) const;
  // Does the Origin header name this server as the Host header does (scheme,
  // then the host and port, case aside)? A page's posts and WebSockets come
  // from its own server only; a missing Origin or "null" is another's.
  bool same_origin() const;
};

struct Response {
  int status = 200;
  std::string body;
  // Sent instead of `body` when set: one large answer (a report) shared by
  // many responses at once, never copied for each.
  std::shared_ptr<const std::string> shared_body;
  Headers headers;  // a header named here replaces a default of that name (e.g. a page's own CSP)

  // Sets a header, replacing one of the same name.
  void set_header(std::string name, std::string value);
  void set_content(std::string content, std::string content_type);
  void set_content(std::shared_ptr<const std::string> content, std::string content_type);
  void redirect(const std::string& location, int code = 302);
};

// What the server itself refused, for the page that says so.
enum class Refusal {
  none,         // a route's own answer with an error status and no body
  not_found,    // no route for the path
  method,       // 405
  host,         // 403: a Host header that names another machine
  origin,       // 403: a WebSocket from a page elsewhere
  bad_request,  // 400: malformed, two Hosts, control bytes
  too_large,    // 413 or 431
  failure,      // 500: the route threw
  busy,         // 503
};

// One upgraded connection. Every member may be called from any thread.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Queues a frame (binary or text) for the client.
  virtual void send(std::string data, bool binary) = 0;
  // Bytes queued for the client and not yet taken by its connection: a
  // producer pauses while this is above its mark and resumes on `drained`.
  virtual std::size_t buffered() const = 0;
  // A normal close, with a reason for the page.
  virtual void close(std::string reason = {}) = 0;
  virtual const Request& request() const = 0;
};

// The handlers run on the server's reading and writing threads: each
// returns quickly, handing long work to threads of its own.
struct WebSocketHandlers {
  std::function<void(const std::shared_ptr<WebSocket>&)> opened;
  std::function<void(const std::shared_ptr<WebSocket>&, std::string data, bool binary)> message;
  // buffered() came down to low_water after it passed high_water.
  std::function<void(const std::shared_ptr<WebSocket>&)> drained;
  // Once, however it ended; nothing is sent after it.
  std::function<void(const std::shared_ptr<WebSocket>&)> closed;
  std::size_t high_water = 256 * 1024;
  std::size_t low_water = 32 * 1024;
  // A connection that holds a session is never closed to make room.
  bool holds_session = true;
};

// Decides on an upgrade, after the Host and Origin checks: the handlers, or
// nothing with the refusal set in the response (its status and body).
using WebSocketAccept = std::function<std::optional<WebSocketHandlers>(const Request&, Response&)>;

// A route's answer. Synchronous: fill the response. Deferred: call `answer`
// once, from any thread, when it is ready; a connection that went away in
// the meantime drops it.
using Handler = std::function<void(const Request&, Response&)>;
using Answer = std::function<void(Response)>;
using DeferredHandler = std::function<void(const Request&, Answer answer)>;
using ErrorPage = std::function<void(Refusal, Response&)>;

class Server {
 public:
  explicit Server(Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Routes, before start(). A pattern is a regular expression that the whole
  // decoded path matches; the first route that matches answers. GET routes
  // answer HEAD too; any other method gets 405 with the methods the path's
  // routes accept (GET, HEAD by default). `headers` go on the route's
  // answers in place of the defaults of those names (a page's own
  // Content-Security-Policy, Referrer-Policy or Cache-Control); a header the
  // handler sets replaces both.
  void get(const std::string& pattern, Handler handler, Headers headers = {});
  void get_deferred(const std::string& pattern, DeferredHandler handler, Headers headers = {});
  void post(const std::string& pattern, Handler handler, Headers headers = {});
  void post_deferred(const std::string& pattern, DeferredHandler handler, Headers headers = {});
  // A WebSocket upgrade of GET `path`; its Origin must be that of the Host.
  void websocket(std::string path, WebSocketAccept accept);

  // The names (case aside, without a port; IPv6 in brackets) that a Host
  // header may name; empty: any. A request with two Host headers or a
  // control byte in one is refused (400) whatever this says.
  void set_hosts(std::vector<std::string> names);
  // Headers on every answer, refusals too.
  void set_default_headers(Headers headers);
  // Fills the body of an answer with an error status and no body.
  void set_error_page(ErrorPage page);

  // HTTPS from a PEM certificate (chain) and key, for every address; what
  // went wrong, for the user, when they cannot be used.
  std::optional<std::string> use_tls(const std::string& certificate_file, const std::string& key_file);

  // Takes `address` (numeric, IPv4 or IPv6) at `port` (0: a free one).
  // Returns what went wrong, for the user; `error` holds its errno.
  std::optional<std::string> listen(const std::string& address, int port, int* error = nullptr);
  // The port of the first address taken.
  int port() const;
  unsigned workers() const;

  // Serves in threads of its own until stop().
  void start();
  // Closes every connection and listener at once; a route still running
  // finishes to no one. Returns once the server's threads have ended, so it
  // is never called from a route or a WebSocket handler.
  void stop();
  // Blocks until stop() has been called, or serving could not go on.
  void wait();

  // Connections open now (for the tests and the benchmarks).
  std::size_t open_connections() const;

  // The answer a connection would be sent for `request` (its method,
  // target, headers, body and remote address), with every header it would
  // carry, served here without a socket: for tests of the routes.
  Response serve(Request request) const;

 private:
  std::shared_ptr<detail::ServerState> impl_;
};

// The thread count the server takes for `asked` (0: one a core, 4..16).
unsigned worker_count(unsigned asked);

}  // namespace voctest::web
