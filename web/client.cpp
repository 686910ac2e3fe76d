/*
 * Makes asynchronous Beast operations look blocking: a step starts an operation on the object's
 * own io_context, then runs that context on the calling thread until the handler has stored the
 * result. An HTTP request connects when no stream is held, writes, reads and turns the answer into
 * a Reply, keeping the stream for the next request. The WebSocket side connects and upgrades once;
 * sending, receiving and closing then share one context, on which a read may stay pending between
 * calls. Nothing here locks, so an object serves one thread at a time.
 */
#include "web/client.h"

#include "beast.h"

namespace voctest::web {

namespace {

// Folds ASCII letters only, whatever the locale. The sizes are compared first because std::equal
// takes no end for `b` and would read past a shorter one.
bool same_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string host_of(const std::string& address, int port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Runs the operations started on `ioc` to their end, however long the
// stream's own deadline lets them take.
void run(net::io_context& ioc) {
  // A context that ran out of work counts as stopped; without this, a second run() would return at
  // once and no handler would be called.
  ioc.restart();
  ioc.run();
}

}  // namespace

// A header sent with an empty value looks the same as a missing one here; has_header() tells them
// apart.
std::string Reply::get_header_value(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) return v;
  return {};
}

bool Reply::has_header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) return true;
  return false;
}

struct Client::Impl {
  std::string address;
  int port = 0;
  std::chrono::milliseconds timeout{20'000};
  bool tls = false;
  std::string error;
  // Declared before the streams so that it is destroyed after them: they are bound to it.
  net::io_context ioc;
  ssl::context tls_context{ssl::context::tls_client};
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  // May hold bytes read past the end of one answer, so it lives and dies with the connection.
  beast::flat_buffer buffer;

  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*secure) : *plain; }
  // Says that a stream is held, not that the server still has its end open; request() finds that
  // out by using it.
  bool connected() const { return tls ? secure.has_value() : plain.has_value(); }

  void drop() {
    plain.reset();
    secure.reset();
    buffer.clear();
  }

  // Takes a numeric address, as no name is looked up. Connecting and the TLS handshake each get
  // the full timeout, so with 20 s this may take up to 40 s.
  bool connect() {
    drop();
    beast::error_code ec;
    const auto ip = net::ip::make_address(address, ec);
    if (ec) {
      error = ec.message();
      return false;
    }
    beast::tcp_stream stream(ioc);
    stream.expires_after(timeout);
    stream.async_connect(tcp::endpoint(ip, static_cast<std::uint16_t>(port)), [&](beast::error_code e) { ec = e; });
    run(ioc);
    if (ec) {
      error = ec.message();
      return false;
    }
    if (!tls) {
      plain.emplace(std::move(stream));
      return true;
    }
    secure.emplace(std::move(stream), tls_context);
    beast::get_lowest_layer(*secure).expires_after(timeout);
    secure->async_handshake(ssl::stream_base::client, [&](beast::error_code e) { ec = e; });
    run(ioc);
    if (ec) {
      error = ec.message();
      // The stream is already in `secure`; left there, connected() would take it for a usable
      // connection.
      drop();
      return false;
    }
    return true;
  }

  template <class Stream>
  std::optional<Reply> exchange(Stream& stream, http::request<http::string_body>& req, bool& sent) {
    beast::error_code ec;
    lowest().expires_after(timeout);
    http::async_write(stream, req, [&](beast::error_code e, std::size_t) { ec = e; });
    run(ioc);
    if (ec) {
      error = ec.message();
      return std::nullopt;
    }
    sent = true;
    http::response_parser<http::string_body> parser;
    // Lifts Beast's default limit on a response body, which would make a large answer fail.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // An answer to HEAD may give a Content-Length with no body after it; without this the read
    // would wait for those bytes until the deadline.
    if (req.method() == http::verb::head) parser.skip(true);
    lowest().expires_after(timeout);
    http::async_read(stream, buffer, parser, [&](beast::error_code e, std::size_t) { ec = e; });
    run(ioc);
    if (ec) {
      error = ec.message();
      return std::nullopt;
    }
    auto res = parser.release();
    Reply reply;
    reply.status = static_cast<int>(res.result_int());
    for (const auto& field : res) reply.headers.emplace_back(field.name_string(), field.value());
    reply.body = std::move(res.body());
    // The server will not take another request on this connection, so the next one has to start
    // with connect().
    if (!res.keep_alive()) drop();
    return reply;
  }
};

Client::Client(std::string address, int port) : impl_(std::make_unique<Impl>()) {
  impl_->address = std::move(address);
  impl_->port = port;
}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

void Client::set_timeout(std::chrono::milliseconds timeout) { impl_->timeout = timeout; }
// Call it before the first request: a TLS stream takes its verify mode from the context when it is
// created.
void Client::use_tls() {
  impl_->tls = true;
  impl_->tls_context.set_verify_mode(ssl::verify_none);
}
// Not cleared by a success, so it means something only right after a call that returned nothing.
const std::string& Client::error() const { return impl_->error; }

std::optional<Reply> Client::Get(const std::string& target, const Headers& headers) {
  return request("GET", target, headers);
}

std::optional<Reply> Client::request(const std::string& method, const std::string& target, const Headers& headers,
                                     const std::string& body) {
  Impl& c = *impl_;
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  bool host_given = false;
  for (const auto& [name, value] : headers) {
    // insert() adds without replacing, so a name given twice is sent twice.
    req.insert(name, value);
    host_given = host_given || same_name(name, "host");
  }
  if (!host_given) req.set(http::field::host, host_of(c.address, c.port));
  // A POST with an empty body still gets "Content-Length: 0"; a GET without one gets no length.
  if (!body.empty() || method == "POST") {
    req.body() = body;
    req.prepare_payload();
  }
  // A kept-alive connection that the server closed meanwhile is made again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Only a reused connection earns a second attempt, whatever the method or the error. If it
    // fails, it is dropped, and the next pass connects anew and returns that outcome, good or bad.
    const bool fresh = !c.connected();
    if (fresh && !c.connect()) return std::nullopt;
    bool sent = false;
    auto reply = c.tls ? c.exchange(*c.secure, req, sent) : c.exchange(*c.plain, req, sent);
    if (reply) return reply;
    c.drop();
    if (fresh) return std::nullopt;
  }
  return std::nullopt;
}

// A read can outlast the receive() that began it, so its buffer, flag and result live here and not
// on the stack.
struct SocketClient::Impl {
  net::io_context ioc;
  std::optional<websocket::stream<beast::tcp_stream>> ws;
  beast::flat_buffer buffer;
  bool closed = false;
  std::string reason;
  bool reading = false;  // a read is under way
  bool done = false;
  beast::error_code result;
};

SocketClient::SocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SocketClient::~SocketClient() = default;

std::unique_ptr<SocketClient> SocketClient::open(const std::string& address, int port, const std::string& target,
                                                 const Headers& headers, int* status,
                                                 std::chrono::milliseconds timeout) {
  if (status) *status = 0;
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  const auto ip = net::ip::make_address(address, ec);
  if (ec) return nullptr;
  beast::tcp_stream stream(impl->ioc);
  // This one deadline covers both the connect and the upgrade handshake.
  stream.expires_after(timeout);
  stream.async_connect(tcp::endpoint(ip, static_cast<std::uint16_t>(port)), [&](beast::error_code e) { ec = e; });
  run(impl->ioc);
  if (ec) return nullptr;
  impl->ws.emplace(std::move(stream));
  auto& ws = *impl->ws;
  std::string host = host_of(address, port);
  // Built before the headers are looked at: a Host given by the caller leaves the Origin at the
  // address and port.
  std::string origin = "http://" + host;
  Headers others;
  for (const auto& [name, value] : headers) {
    if (same_name(name, "host")) {
      host = value;
    } else if (same_name(name, "origin")) {
      origin = value;
    } else {
      others.emplace_back(name, value);
    }
  }
  // Captured by value, since the stream keeps the decorator. set() replaces, so of a name given
  // twice the last value is sent.
  ws.set_option(websocket::stream_base::decorator([origin, others](websocket::request_type& req) {
    if (!origin.empty()) req.set(http::field::origin, origin);
    for (const auto& [name, value] : others) req.set(name, value);
  }));
  websocket::response_type res;
  ws.async_handshake(res, host, target, [&](beast::error_code e) { ec = e; });
  run(impl->ioc);
  if (ec) {
    if (status) *status = static_cast<int>(res.result_int());
    return nullptr;
  }
  if (status) *status = 101;
  // Otherwise the deadline set for opening would still cut off later reads and writes.
  beast::get_lowest_layer(ws).expires_never();
  return std::make_unique<SocketClient>(std::move(impl));
}

// A failure here does not set `closed`; receive() does that when its read fails.
bool SocketClient::send(const std::string& data, bool binary) {
  Impl& c = *impl_;
  if (c.closed) return false;
  beast::error_code ec;
  bool done = false;
  c.ws->binary(binary);
  c.ws->async_write(net::buffer(data), [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  // Not run() to the end: a read under way would hold it.
  c.ioc.restart();
  // This may also complete the pending read, whose message then waits for the next receive().
  while (!done && c.ioc.run_one() > 0) {
  }
  return done && !ec;
}

std::optional<Frame> SocketClient::receive(std::chrono::milliseconds timeout) {
  Impl& c = *impl_;
  if (c.closed) return std::nullopt;
  // A read that found nothing last time goes on: a WebSocket read cannot
  // be taken back.
  if (!c.reading) {
    c.reading = true;
    c.done = false;
    c.ws->async_read(c.buffer, [&c](beast::error_code e, std::size_t) {
      c.result = e;
      c.done = true;
    });
  }
  c.ioc.restart();
  // One handler may be just a part of the read, hence the loop. With a timeout of 0 nothing is
  // run, and only a message that send() already brought in is returned.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!c.done && std::chrono::steady_clock::now() < until) c.ioc.run_one_until(until);
  if (!c.done) return std::nullopt;
  c.reading = false;
  // Any read error ends the connection for good, not just a close frame.
  if (c.result) {
    c.closed = true;
    c.reason = std::string(c.ws->reason().reason.data(), c.ws->reason().reason.size());
    return std::nullopt;
  }
  Frame f{beast::buffers_to_string(c.buffer.data()), c.ws->got_binary()};
  // Reads append to the buffer: without this, "ab" followed by "cd" would come out as "abcd".
  c.buffer.consume(c.buffer.size());
  return f;
}

bool SocketClient::closed() const { return impl_->closed; }
std::string SocketClient::close_reason() const { return impl_->reason; }

// Waits at most two seconds for the closing handshake and ignores its outcome. A message not yet
// received is given up, and close_reason() stays empty.
void SocketClient::close() {
  Impl& c = *impl_;
  if (c.closed) return;
  c.closed = true;
  beast::get_lowest_layer(*c.ws).expires_after(std::chrono::seconds(2));
  c.ws->async_close(websocket::close_code::normal, [](beast::error_code) {});
  c.ioc.restart();
  c.ioc.run_for(std::chrono::seconds(2));
}

}  // namespace voctest::web
