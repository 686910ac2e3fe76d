#pragma once

// What `tarvelin-sala` does, apart from the sockets: the routes of its
// pages, the counsellor's access and actions, and the bridge between a
// student's WebSocket and their ring. The lab runs on an io_context of its
// own with one thread, so that every call into it is on that thread; the
// HTTP server's workers hand their calls over and wait for the answer.

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "form/form_desk.h"
#include "lab/lab.h"
#include "lab/web/counsellor_access.h"
#include "lab/web/sala_network.h"

namespace voctest::lab {

struct SalaSettings {
  lab::LabOptions lab;
  SalaAddress address;
  bool counsellor_on_network = false;  // --professor-na-rede
  std::string certificate, tls_key;    // --certificado, --chave-tls
};

struct SalaRequest {
  std::string method;              // "GET", "HEAD", "POST"
  std::string target;              // path and query, "/professor?chave=..."
  std::string host;                // the Host header (already checked by the server)
  std::string origin;              // the Origin header, "" when absent
  std::string cookie;              // the Cookie header
  std::string body;                // a POST's form, application/x-www-form-urlencoded
  std::string remote;              // the peer's address
  bool from_this_machine = false;  // the peer is this machine (loopback, or our own address)
  bool tls = false;
};

struct SalaResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The Content-Security-Policy of every page. The terminal writes its colours
// and sizes into style elements and attributes, which a style hash cannot
// cover (they change as it draws), so styles may be inline; scripts come only
// from the server's own files.
inline constexpr std::string_view kSalaPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
    "img-src 'self'; font-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// The lab on its own thread. call() runs `f(lab)` there and waits for it.
class LabThread {
 public:
  explicit LabThread(lab::LabOptions options);
  ~LabThread();
  LabThread(const LabThread&) = delete;
  LabThread& operator=(const LabThread&) = delete;

  template <typename F>
  auto call(F&& f) -> decltype(f(std::declval<lab::Lab&>()));
  // Runs `f(lab)` there without waiting.
  void post(std::function<void(lab::Lab&)> f);
  boost::asio::io_context& io() { return io_; }

  // Ends every ring, each archived; returns when they have ended (2 s at most).
  void shutdown();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::unique_ptr<lab::Lab> lab_;
  std::thread thread_;
};

// One student's WebSocket as the service sees it. The server's connection
// implements it; each call may come from the lab's thread.
class StudentChannel {
 public:
  virtual ~StudentChannel() = default;
  virtual void send_binary(std::string bytes) = 0;
  virtual void send_text(std::string json) = 0;
  // Closes the connection once what was sent has gone.
  virtual void close() = 0;
  // More is queued for the browser than it has taken: the ring pauses until
  // StudentLink::drained().
  virtual bool behind() const { return false; }
};

// The service's side of one student's WebSocket.
class StudentLink {
 public:
  virtual ~StudentLink() = default;
  virtual void binary(std::string bytes) = 0;  // keys from the browser
  virtual void text(std::string json) = 0;     // the page's flow control
  virtual void closed() = 0;                   // the connection went
  virtual void drained() = 0;                  // the connection caught up (after behind())
};

class PollLink;

class SalaService {
 public:
  // Reads the roster; throws std::runtime_error when it cannot.
  explicit SalaService(const SalaSettings& settings);
  ~SalaService();
  SalaService(const SalaService&) = delete;
  SalaService& operator=(const SalaService&) = delete;

  // Set once the server listens: what the pages and slips say to open.
  void set_students_address(std::string address) { students_address_ = std::move(address); }
  const std::string& students_address() const { return students_address_; }
  CounsellorAccess& access() { return access_; }

  // The answer to an HTTP request; nothing when no route of the lab has it
  // (404 then).
  std::optional<SalaResponse> handle(const SalaRequest& request);

  // The panel's pages, served under /painel/ to the counsellor alone.
  using PanelHandler = std::function<std::optional<SalaResponse>(const SalaRequest&)>;
  void set_panel(PanelHandler panel) { panel_ = std::move(panel); }

  // May a WebSocket upgrade to /sessao go ahead? 0 when it may, otherwise
  // the HTTP status that refuses it (403 foreign or missing Origin, 400 no
  // code). No process starts before open_session's code check.
  int upgrade_refusal(const SalaRequest& request) const;
  // Checks the code and attaches the channel to the student's ring; a wrong
  // code is told on the channel, which is then closed.
  std::shared_ptr<StudentLink> open_session(const SalaRequest& request, const std::shared_ptr<StudentChannel>& channel);

  // A page whose WebSocket does not open polls instead. POST /sessao/abrir
  // (the form's `codigo` and `versao`, from this page's Origin) checks the
  // code and attaches as open_session does, answering with the poll's id
  // and the screen so far; GET /sessao/saida?sessao=ID&desde=N answers with
  // the ring's output after offset N, once there is some (20 s at most);
  // POST /sessao/teclas?sessao=ID takes the keys in its body. A poll that
  // does not come back within 30 s is a page that went.
  SalaResponse open_poll(const SalaRequest& request);
  void poll(const SalaRequest& request, std::function<void(SalaResponse)> answer);
  SalaResponse poll_keys(const SalaRequest& request);

  // SIGTERM: ends every ring within 2 s, what is complete archived and what
  // is under way kept; then what the stop left, the form's tests counted in.
  lab::StopReport shutdown();
  std::size_t live_sessions();

 private:
  SalaResponse counsellor(const SalaRequest& request, std::string_view path, std::string_view query);
  // The accessible form under /acessivel: a code opens it, a cookie keeps it.
  SalaResponse accessible(const SalaRequest& request, std::string_view path, std::string_view query);
  std::optional<std::string> form_student(const SalaRequest& request);
  // Each student's state with what the accessible form knows of them.
  std::vector<lab::StudentState> states();
  bool is_counsellor(const SalaRequest& request) const;

  SalaSettings settings_;
  LabThread lab_;
  CounsellorAccess access_;
  std::string students_address_;
  PanelHandler panel_;
  std::mutex form_mutex_;  // the form's desk and its sessions, from any worker
  std::unique_ptr<form::FormDesk> form_;
  std::map<std::string, std::string> form_sessions_;  // cookie -> student
  std::size_t form_archived_ = 0;                     // archives the form made in this run
  std::mutex polls_mutex_;
  std::map<std::string, std::shared_ptr<PollLink>> polls_;  // by the poll's id
};

// The code in a /sessao target ("/sessao?codigo=ABCD2345"), or nothing.
std::optional<std::string> session_code(std::string_view target);

// Does `origin` name the same place as `host` ("http://h:p" against "h:p")?
bool origin_matches_host(std::string_view origin, std::string_view host, bool tls);

template <typename F>
auto LabThread::call(F&& f) -> decltype(f(std::declval<lab::Lab&>())) {
  using Result = decltype(f(std::declval<lab::Lab&>()));
  std::packaged_task<Result()> task([&] { return f(*lab_); });
  auto future = task.get_future();
  boost::asio::post(io_, [&task] { task(); });
  return future.get();
}

}  // namespace voctest::lab
