/*
 * Accepts HTTP connections on one epoll thread and has a pool of worker threads answer them, one
 * request at a time. The epoll thread collects bytes until a request is in memory, then queues its
 * connection; a worker runs the handler on it and gives the connection back through a second list,
 * waking the loop with an eventfd. The connection table, the timers and the address counts belong
 * to the epoll thread alone and need no lock, while both lists are under queue_mutex. A connection
 * being served is out of epoll and has no timer, so only its worker touches its data.
 */
#include "counsellor/panel/connection_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "counsellor/parallel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Files the panel opens besides its connections: archives being read (one a
// core), its standard streams, the event descriptors.
constexpr std::size_t kReservedFiles = 64;
// accept() out of descriptors: the listeners rest this long before trying again.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

// Where a request that begins a buffer ends, as far as its head tells.
struct Framing {
  // A frame stays incomplete while head or body is still partly missing but within bounds; the
  // connection then waits for more bytes under the deadline it already has.
  enum State { incomplete, whole, refused } state = incomplete;
  std::size_t end = 0;  // one past its last byte, when whole
  bool last = false;    // its body's length is not known here: nothing may follow it
};

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Takes plain digits only: an empty text, a sign or an inner space gives nothing. At most 18
// digits keep n below 10 to the 18th, which a 64-bit size_t holds without overflow.
std::optional<std::size_t> length_value(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// A body is known by its Content-Length; one sent in chunks, or of a length
// that does not parse or is too large to hold, is left to the handler to
// refuse, with nothing after it on the connection.
Framing frame(std::string_view data, std::size_t head_bytes, std::size_t body_bytes) {
  // With "POST / HTTP/1.1", "Content-Length: 5" and the body "hello", the blank line is found at
  // 34, the body begins at 38 and end is 43; with only 40 bytes received the state stays
  // incomplete.
  Framing f;
  const auto head_end = data.find("\r\n\r\n");
  if (head_end == std::string_view::npos) {
    // A head that has not ended may still grow, but past head_bytes it can no longer fit, so a
    // client cannot fill memory by never ending it.
    if (data.size() > head_bytes) f.state = Framing::refused;
    return f;
  }
  if (head_end + 4 > head_bytes) {
    f.state = Framing::refused;
    return f;
  }
  std::optional<std::size_t> length;
  bool unknown_length = false;
  std::string_view head = data.substr(0, head_end);
  const auto request_line_end = head.find("\r\n");
  // The request line is dropped before the loop, as it is not a header; a head with nothing else
  // becomes empty.
  head.remove_prefix(request_line_end == std::string_view::npos ? head.size() : request_line_end + 2);
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_name(name, "transfer-encoding")) {
      unknown_length = true;
    } else if (same_name(name, "content-length")) {
      const auto n = length_value(value);
      // Repeated lengths pass when they agree. Two that differ, or one that does not parse, set
      // unknown_length for good, so a valid one further down cannot undo it.
      if (!n || (length && *length != *n)) unknown_length = true;
      length = n;
    }
  }
  const std::size_t body_begins = head_end + 4;
  if (unknown_length || (length && *length > body_bytes)) {
    f.state = Framing::whole;
    // Here end covers the head alone; serve sees last and gives the handler everything received so
    // far instead.
    f.end = body_begins;
    f.last = true;
    return f;
  }
  // No Content-Length means no body, so such a request ends at its blank line. Bytes past end
  // belong to the next request and stay in the buffer.
  const std::size_t end = body_begins + length.value_or(0);
  if (data.size() < end) return f;
  f.state = Framing::whole;
  f.end = end;
  return f;
}

// The key is a family mark and the raw address, 5 bytes for IPv4 and 17 for IPv6. The port is left
// out, so connections from one address share a count; other families share "?".
std::string address_key(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    return std::string("4") + std::string(reinterpret_cast<const char*>(&in.sin_addr), sizeof in.sin_addr);
  }
  if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    return std::string("6") + std::string(reinterpret_cast<const char*>(&in6.sin6_addr), sizeof in6.sin6_addr);
  }
  return "?";
}

void address_text(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

// Rounded up, so that a wait does not end just short of its deadline: 0.3 ms left gives 1, where 0
// would make the caller spin. A deadline already past gives 0, and one over a minute away gives
// 60,000, so callers must look at the clock again after waking.
int milliseconds_until(Clock::time_point t) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

struct Connection {
  // A waiting connection is idle between requests, under the keep-alive deadline; a reading one is
  // under the request deadline; a serving one is with a worker or on its way there or back,
  // without a timer.
  enum class State { waiting, reading, serving };
  int fd = -1;
  std::string peer;  // the address, as counted against its cap
  sockaddr_storage address{};
  std::string data;  // received and not yet answered
  State state = State::reading;
  // Its entry in timers, so that a deadline can be dropped without a search. Multimap iterators
  // stay valid while other entries come and go.
  std::optional<std::multimap<Clock::time_point, int>::iterator> timer;
  Framing framing;  // of the request being served
  std::size_t served = 0;
};

// A request already in memory, for the handler to read, and the socket to
// write its answer to within the response deadline.
class HeldRequest final : public httplib::Stream {
 public:
  // Both the connection and the request's bytes are only referred to, so they must outlive this
  // object and the connection's data must not change while the handler runs.
  HeldRequest(const Connection& c, std::string_view request, std::chrono::milliseconds deadline)
      : connection_(c), request_(request), deadline_(deadline) {}

  bool is_readable() const override { return read_ < request_.size(); }
  bool is_writable() const override { return !failed_; }

  // Gives 0 once the request is used up, so the reader meets an end of stream there and never runs
  // into the bytes of a following request.
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, request_.size() - read_);
    std::copy_n(request_.data() + read_, n, ptr);
    read_ += n;
    return static_cast<ssize_t>(n);
  }

  using httplib::Stream::write;
  ssize_t write(const char* ptr, size_t size) override {
    if (failed_) return -1;
    // The deadline starts at the first write and covers the whole answer. Time the handler spends
    // before writing is not counted, and a client that takes a few bytes at a time does not extend
    // it.
    if (!ends_) ends_ = Clock::now() + deadline_;
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::send(connection_.fd, ptr + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && room_comes()) continue;
      // The failure sticks: part of the answer may already be out, so later writes are refused and
      // serve does not keep the connection.
      failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(done);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_text(connection_.address, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(connection_.fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      address_text(local, ip, port);
    }
  }
  socket_t socket() const override { return connection_.fd; }

  bool failed() const { return failed_; }

 private:
  // Waits for the client to take more of the answer, within the deadline.
  bool room_comes() const {
    for (;;) {
      if (Clock::now() >= *ends_) return false;
      pollfd p{connection_.fd, POLLOUT, 0};
      // A result of 0 means only that this wait ran out, which may be before the deadline, so the
      // loop goes back to the clock.
      const int ready = ::poll(&p, 1, milliseconds_until(*ends_));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      if (ready > 0) return true;
    }
  }

  const Connection& connection_;
  std::string_view request_;
  std::size_t read_ = 0;
  std::chrono::milliseconds deadline_;
  std::optional<Clock::time_point> ends_;
  bool failed_ = false;
};

std::size_t worker_count(std::size_t asked) {
  if (asked > 0) return asked;
  // A worker stays occupied while a slow client takes its answer, so even a single core gets 4.
  return std::clamp<std::size_t>(thread_count(0), 4, 16);
}

std::size_t connection_total(std::size_t asked) {
  if (asked > 0) return asked;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 4096;
  const auto limit = static_cast<std::size_t>(files.rlim_cur);
  // A limit of 1024 files leaves 960 connections. At 128 or below, taking off the reserve would
  // leave too little, so half is used: 100 gives 50.
  return limit > 2 * kReservedFiles ? limit - kReservedFiles : limit / 2;
}

}  // namespace

struct ConnectionGate::Impl {
  Impl(std::vector<int> l, GateLimits lim, Handler h)
      : listeners(std::move(l)), limits(lim), handler(std::move(h)), total(connection_total(lim.total)) {}

  std::vector<int> listeners;
  const GateLimits limits;
  const Handler handler;
  const std::size_t total;

  int poller = -1;
  int wake = -1;  // an eventfd: a stop, or a connection back from a worker
  std::thread loop_thread;
  std::vector<std::thread> workers;
  std::atomic<bool> stopping{false};

  // The gate thread's own: the connections and their deadlines.
  std::unordered_map<int, std::unique_ptr<Connection>> connections;
  // An address has an entry only while it holds a connection; dropping it at zero keeps the map
  // from growing with every address seen.
  std::unordered_map<std::string, std::size_t> per_address;
  std::multimap<Clock::time_point, int> timers;
  std::optional<Clock::time_point> listeners_rest_until;
  bool listeners_closed = false;

  // Requests waiting for a worker, and connections that workers gave back
  // (true: they may carry another request).
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  // These pointers stay good because connections owns each object through a unique_ptr, and the
  // loop does not destroy a connection in the serving state until it has come back.
  std::deque<Connection*> queue;
  bool workers_end = false;
  std::vector<std::pair<Connection*, bool>> returned;

  std::mutex end_mutex;
  std::condition_variable end_cv;
  bool ended = false;

  void run();
  void work();
  bool serve(Connection& c);
  // An eventfd adds up its writes, so several signals may wake the loop once. None is lost, as the
  // loop empties the whole returned list on each pass.
  void signal_wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  void accept_from(int listener);
  void receive(Connection& c);
  void advance(Connection& c);
  void hand_over(Connection& c);
  void take_back();
  void close(Connection& c);
  void set_timer(Connection& c, Clock::time_point when);
  void clear_timer(Connection& c);
  void watch(int fd, std::uint32_t events, int op) const {
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    ::epoll_ctl(poller, op, fd, &e);
  }
  void close_for_stop();
};

ConnectionGate::ConnectionGate(std::vector<int> listeners, GateLimits limits, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(listeners), limits, std::move(handler))) {}

// The loop closes and clears the listeners before it ends, so descriptors are left here only when
// the gate never started.
ConnectionGate::~ConnectionGate() {
  stop();
  for (int fd : impl_->listeners) ::close(fd);
}

void ConnectionGate::start() {
  Impl& g = *impl_;
  // A second start changes nothing, and a gate whose listeners are closed cannot be started again.
  if (g.loop_thread.joinable() || g.listeners_closed) return;
  g.poller = ::epoll_create1(EPOLL_CLOEXEC);
  g.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  g.watch(g.wake, EPOLLIN, EPOLL_CTL_ADD);
  // The listeners must not block: accept_from goes on until accept4 has nothing more, and a
  // blocking call would hold up the whole loop there.
  for (int fd : g.listeners) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    g.watch(fd, EPOLLIN, EPOLL_CTL_ADD);
  }
  for (std::size_t i = worker_count(g.limits.workers); i > 0; --i) g.workers.emplace_back([&g] { g.work(); });
  g.loop_thread = std::thread([&g] { g.run(); });
}

// The loop is joined first, because it ends only when the workers have given back their
// connections; only then may the workers end. A handler must not call this, since the loop would
// wait for the very connection it is serving.
void ConnectionGate::stop() {
  Impl& g = *impl_;
  g.stopping = true;
  if (g.wake >= 0) g.signal_wake();
  if (g.loop_thread.joinable()) g.loop_thread.join();
  {
    std::lock_guard lock(g.queue_mutex);
    g.workers_end = true;
  }
  g.queue_cv.notify_all();
  for (std::thread& t : g.workers) t.join();
  g.workers.clear();
  // These close after the workers are joined, as a worker still signals wake after giving back its
  // last connection.
  if (g.poller >= 0) ::close(g.poller);
  if (g.wake >= 0) ::close(g.wake);
  g.poller = g.wake = -1;
  std::lock_guard lock(g.end_mutex);
  g.ended = true;
  g.end_cv.notify_all();
}

void ConnectionGate::wait() {
  std::unique_lock lock(impl_->end_mutex);
  impl_->end_cv.wait(lock, [&] { return impl_->ended; });
}

void ConnectionGate::Impl::run() {
  std::vector<epoll_event> events(256);
  for (;;) {
    if (stopping && !listeners_closed) close_for_stop();
    if (listeners_closed && connections.empty()) break;

    // The loop sleeps until the nearest deadline or the end of the listeners' rest. With neither
    // it sleeps without limit, so stop and the workers have to signal wake.
    std::optional<Clock::time_point> next;
    if (!timers.empty()) next = timers.begin()->first;
    if (listeners_rest_until && (!next || *listeners_rest_until < *next)) next = listeners_rest_until;
    const int n =
        ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), next ? milliseconds_until(*next) : -1);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == wake) {
        std::uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);
      } else if (std::find(listeners.begin(), listeners.end(), fd) != listeners.end()) {
        if (events[static_cast<std::size_t>(i)].events & EPOLLERR) {
          stopping = true;  // a listener that failed: the panel can no longer be reached
        } else {
          accept_from(fd);
        }
      } else if (const auto it = connections.find(fd); it != connections.end()) {
        receive(*it->second);
      }
    }
    take_back();
    const auto now = Clock::now();
    while (!timers.empty() && timers.begin()->first <= now) {
      const auto it = connections.find(timers.begin()->second);
      // The entry goes and the connection forgets its iterator before close, or clear_timer would
      // erase the same entry twice.
      timers.erase(timers.begin());
      if (it == connections.end()) continue;
      it->second->timer.reset();
      close(*it->second);
    }
    if (listeners_rest_until && *listeners_rest_until <= now && !listeners_closed) {
      listeners_rest_until.reset();
      for (int fd : listeners) watch(fd, EPOLLIN, EPOLL_CTL_MOD);
    }
  }
  // Whatever is still open when the loop could not go on.
  stopping = true;
  if (!listeners_closed) close_for_stop();
  // With epoll failed nothing can wake this thread, so it looks every 5 ms for connections coming
  // back. It cannot leave earlier, as workers still hold pointers into the table.
  while (!connections.empty()) {
    take_back();
    if (!connections.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(end_mutex);
  ended = true;
  end_cv.notify_all();
}

void ConnectionGate::Impl::close_for_stop() {
  for (int fd : listeners) {
    ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
  }
  listeners.clear();
  listeners_closed = true;
  // Closing erases from connections, which would invalidate the loop's iterator, so the idle ones
  // are gathered first.
  std::vector<Connection*> idle;
  for (auto& [fd, c] : connections) {
    // A worker still holds this one: shutting it down ends its answer at
    // once; it is closed when it comes back.
    if (c->state == Connection::State::serving) {
      ::shutdown(fd, SHUT_RDWR);
    } else {
      idle.push_back(c.get());
    }
  }
  for (Connection* c : idle) close(*c);
}

void ConnectionGate::Impl::accept_from(int listener) {
  for (;;) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Waiting connections would keep a level-triggered listener ready and the loop spinning,
        // so its events are switched off until run sees the rest is over.
        listeners_rest_until = Clock::now() + kAcceptRest;
        for (int l : listeners) watch(l, 0, EPOLL_CTL_MOD);
      }
      return;
    }
    std::string peer = address_key(address);
    // The lookup makes an entry at zero for a new address, which has to go again when the
    // connection is refused. Refused connections are still accepted and closed, so they do not
    // stay in the backlog.
    std::size_t& held = per_address[peer];
    if (connections.size() >= total || held >= limits.per_address) {
      if (held == 0) per_address.erase(peer);
      ::close(fd);
      continue;
    }
    ++held;
    const int yes = 1;
    // Heads and bodies go out in separate writes; with Nagle's algorithm
    // the body would wait for the browser's delayed acknowledgement.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->peer = std::move(peer);
    c->address = address;
    Connection& added = *c;
    connections.emplace(fd, std::move(c));
    set_timer(added, Clock::now() + limits.request_deadline);
    watch(fd, EPOLLIN, EPOLL_CTL_ADD);
  }
}

void ConnectionGate::Impl::receive(Connection& c) {
  const std::size_t room = limits.head_bytes + limits.body_bytes;
  char chunk[16 * 1024];
  for (;;) {
    // At most one byte over room is held: with room at 10,000 and 9,990 held, 11 are asked for. A
    // recv of 0 bytes would return 0 and look like a client that has gone, hence the break.
    const std::size_t wanted = std::min(sizeof chunk, room + 1 - std::min(room + 1, c.data.size()));
    if (wanted == 0) break;
    const ssize_t n = ::recv(c.fd, chunk, wanted, 0);
    if (n > 0) {
      if (c.state == Connection::State::waiting) {
        c.state = Connection::State::reading;
        // Set at the first byte of a request and not moved by later ones, so a client that sends
        // slowly must still finish within one deadline.
        set_timer(c, Clock::now() + limits.request_deadline);
      }
      c.data.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close(c);  // the client has gone (or its connection failed)
    return;
  }
  // This may destroy the connection or pass it to a worker, so c must not be used afterwards.
  advance(c);
}

// What the bytes received so far allow: a request for a worker, more waiting, or the end.
void ConnectionGate::Impl::advance(Connection& c) {
  c.framing = frame(c.data, limits.head_bytes, limits.body_bytes);
  if (c.framing.state == Framing::whole) {
    hand_over(c);
  } else if (c.framing.state == Framing::refused || c.data.size() > limits.head_bytes + limits.body_bytes) {
    close(c);
  }
}

void ConnectionGate::Impl::hand_over(Connection& c) {
  // Timer and epoll registration go before the connection is queued; left in place, they could
  // make this thread read or close it while a worker is using it.
  clear_timer(c);
  ::epoll_ctl(poller, EPOLL_CTL_DEL, c.fd, nullptr);
  c.state = Connection::State::serving;
  {
    std::lock_guard lock(queue_mutex);
    queue.push_back(&c);
  }
  queue_cv.notify_one();
}

void ConnectionGate::Impl::take_back() {
  std::vector<std::pair<Connection*, bool>> back;
  {
    std::lock_guard lock(queue_mutex);
    // Swapped out under the lock and worked through without it, since advance may come to
    // hand_over, which takes the same mutex.
    back.swap(returned);
  }
  for (auto [c, keep] : back) {
    if (!keep || stopping) {
      close(*c);
      continue;
    }
    // Registered before advance, which may remove it again or close the connection. Bytes that
    // came during the answer are reported after this, as the events are level-triggered.
    watch(c->fd, EPOLLIN, EPOLL_CTL_ADD);
    if (c->data.empty()) {
      c->state = Connection::State::waiting;
      set_timer(*c, Clock::now() + limits.keep_alive);
    } else {
      // The client sent its next request before this answer.
      c->state = Connection::State::reading;
      set_timer(*c, Clock::now() + limits.request_deadline);
      advance(*c);
    }
  }
}

void ConnectionGate::Impl::close(Connection& c) {
  clear_timer(c);
  // The number is copied because erasing from connections at the end destroys c.
  const int fd = c.fd;
  ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  if (const auto it = per_address.find(c.peer); it != per_address.end() && --it->second == 0) per_address.erase(it);
  connections.erase(fd);
}

void ConnectionGate::Impl::set_timer(Connection& c, Clock::time_point when) {
  clear_timer(c);
  c.timer = timers.emplace(when, c.fd);
}

void ConnectionGate::Impl::clear_timer(Connection& c) {
  if (c.timer) timers.erase(*c.timer);
  c.timer.reset();
}

void ConnectionGate::Impl::work() {
  for (;;) {
    Connection* c = nullptr;
    {
      std::unique_lock lock(queue_mutex);
      queue_cv.wait(lock, [&] { return workers_end || !queue.empty(); });
      // Workers leave only when the queue is empty, so connections queued before the end are still
      // given back.
      if (queue.empty()) return;
      c = queue.front();
      queue.pop_front();
    }
    // Once stopping, a queued request is not answered, but its connection still goes back for the
    // loop to close.
    const bool keep = !stopping && serve(*c);
    {
      std::lock_guard lock(queue_mutex);
      // From here the loop may close the connection at any moment, so the worker no longer touches
      // it. The signal follows the push, or the loop could wake, find nothing and sleep on.
      returned.emplace_back(c, keep);
    }
    signal_wake();
  }
}

bool ConnectionGate::Impl::serve(Connection& c) {
  // With a limit of 100, the hundredth request makes served 100 and is the last. The handler is
  // told beforehand, while it can still say so in its answer.
  const bool last = c.framing.last || ++c.served >= limits.requests_per_connection || stopping;
  const std::size_t end = c.framing.last ? c.data.size() : c.framing.end;
  const std::string_view bytes = std::string_view(c.data).substr(0, end);
  HeldRequest request(c, bytes, limits.response_deadline);
  bool keep = false;
  // An exception that left a worker's thread would end the process; here it costs only this
  // connection.
  try {
    keep = handler(request, bytes, last);
  } catch (...) {
    keep = false;
  }
  // Whatever the handler read of it, the request is done with.
  c.data.erase(0, end);
  return keep && !last && !request.failed();
}
