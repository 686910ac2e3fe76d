#pragma once

// A small blocking client of the server, for tests, benchmarks and probes:
// HTTP requests on one kept-alive connection, and a WebSocket.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "web/server.h"

namespace voctest::web {

struct Reply {
  int status = 0;
  std::string body;
  Headers headers;
  // The first header of that name (case aside), empty when there is none.
  std::string get_header_value(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

class Client {
 public:
  // `address` is numeric (IPv4 or IPv6). The Host header sent is
  // "address:port" unless the headers of a request name one.
  Client(std::string address, int port);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // For connecting, and for each request's send and answer.
  void set_timeout(std::chrono::milliseconds timeout);
  // TLS without checking the certificate, for a test's own.
  void use_tls();

  // Nothing when no answer came (refused, closed, timed out): error() says why.
  std::optional<Reply> Get(const std::string& target, const Headers& headers = {});
  std::optional<Reply> request(const std::string& method, const std::string& target, const Headers& headers = {},
                               const std::string& body = {});
  const std::string& error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct Frame {
  std::string data;
  bool binary = false;
};

class SocketClient {
 public:
  // Opens a WebSocket to `target`. Headers given replace the defaults
  // (Host "address:port", Origin "http://" + Host; an empty value sends
  // none). Nothing when it was refused: `status` then holds the answer's
  // status (0: no answer).
  static std::unique_ptr<SocketClient> open(const std::string& address, int port, const std::string& target,
                                            const Headers& headers = {}, int* status = nullptr,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~SocketClient();

  bool send(const std::string& data, bool binary);
  // The next message, nothing when none came within `timeout` or the
  // connection ended (closed() then says so).
  std::optional<Frame> receive(std::chrono::milliseconds timeout);
  bool closed() const;
  // The reason of the server's close frame, once closed.
  std::string close_reason() const;
  void close();

  struct Impl;
  explicit SocketClient(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace voctest::web
