#pragma once

// The panel's connections, kept apart from its workers: a connection takes a
// worker only once a whole request has come in, so that a client that sends
// slowly, or not at all, costs a socket and a buffer, never a thread. Every
// request has a deadline for its head and body, every address a cap on the
// connections it holds open, and stop() closes them all at once.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace httplib {
class Stream;
}

struct GateLimits {
  // From a new connection, or from the first byte after a kept-alive one
  // waited, to the last byte of the request's head and body.
  std::chrono::milliseconds request_deadline{10'000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds keep_alive{1'000};
  // From the first byte of a response to its last.
  std::chrono::milliseconds response_deadline{30'000};
  // Connections open at once from one address, and from all (0: what the
  // limit on open files leaves).
  std::size_t per_address = 256;
  std::size_t total = 0;
  // The largest head (request line and headers) and body held for a request.
  std::size_t head_bytes = 16 * 1024;
  std::size_t body_bytes = 64 * 1024;
  std::size_t workers = 0;  // 0: one a core, at least 4, at most 16
  std::size_t requests_per_connection = 1000;
};

class ConnectionGate {
 public:
  // Answers the request that `stream` holds whole (its reads never wait on
  // the client; `request` is what they read) and says whether the
  // connection may carry another; `last`: it may not, and the answer says so.
  using Handler = std::function<bool(httplib::Stream& stream, std::string_view request, bool last)>;

  // Takes the listening sockets, which it closes.
  ConnectionGate(std::vector<int> listeners, GateLimits limits, Handler handler);
  ~ConnectionGate();
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  void start();
  // Closes every connection, those in the middle of an answer too, and
  // returns once no worker is busy any more.
  void stop();
  // Blocks until the gate has ended: after stop(), or when it could not go on.
  void wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
