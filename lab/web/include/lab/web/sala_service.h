#pragma once

// What `tarvelin-sala` serves: the routes of its pages on the web server,
// the counsellor's access and actions, the panel under /painel/, and the
// bridge between a student's WebSocket and their ring. The lab runs on an
// io_context of its own with one thread, so that every call into it is on
// that thread; the HTTP server's workers hand their calls over and wait for
// the answer.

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
#include "lab/web/sala_pages.h"
#include "lab/web/student_tokens.h"
#include "panel/panel_server.h"

namespace voctest::lab {

struct SalaSettings {
  lab::LabOptions lab;
  SalaAddress address;
  bool counsellor_on_network = false;  // --professor-na-rede
  std::string certificate, tls_key;    // --certificado, --chave-tls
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

  // Registers every route of the lab on `server`: the student's page and
  // its files, the WebSocket of a session (/sessao), the accessible form,
  // the counsellor's page and actions, the panel under /painel/; the lab's
  // headers on every answer and its page for what the server refuses. Once,
  // before the server starts; the service outlives the server's serving.
  void routes(web::Server& server);

  // May a WebSocket upgrade to /sessao go ahead? 0 when it may, otherwise
  // the HTTP status that refuses it (403 foreign or missing Origin, 400 no
  // student's token). No process starts before a code was checked.
  int upgrade_refusal(const web::Request& request) const;
  // Attaches the channel to the ring of the student whose token the request
  // carries; a token that holds no code is told on the channel ("codigo"),
  // which is then closed.
  std::shared_ptr<StudentLink> open_session(const web::Request& request,
                                            const std::shared_ptr<StudentChannel>& channel);

  // A page whose WebSocket does not open polls instead, with the same
  // token. POST /sessao/abrir (the form's `versao`, from this page's Origin)
  // attaches as open_session does, answering with the poll's id and the
  // screen so far; GET /sessao/saida?sessao=ID&desde=N answers with the
  // ring's output after offset N, once there is some (20 s at most); POST
  // /sessao/teclas?sessao=ID takes the keys in its body. A poll answers only
  // the browser whose token opened it; one that does not come back within
  // 30 s is a page that went.
  web::Response open_poll(const web::Request& request);
  void poll(const web::Request& request, std::function<void(web::Response)> answer);
  web::Response poll_keys(const web::Request& request);

  // SIGTERM: ends every ring within 2 s, what is complete archived and what
  // is under way kept; then what the stop left, the form's tests counted in.
  // A page that polls hears the end at its next poll, which it is given a
  // moment (half a second at most) to make.
  lab::StopReport shutdown();
  std::size_t live_sessions();

 private:
  // The code exchanged for the browser's token: the student's key and the
  // token, or why not (an AttachStatus, or in_use: another browser holds
  // the code while its sitting lasts, an attempt the counsellor sees).
  struct Entry {
    lab::AttachStatus status = lab::AttachStatus::wrong_code;
    bool in_use = false;
    std::string student, token;
    std::chrono::milliseconds wait{0};  // a wrong code's answer waits this long
  };
  Entry exchange(const web::Request& request);
  // Sends `r` once `wait` has passed, on the lab's timers.
  void answer_after(std::chrono::milliseconds wait, web::Response r, web::Answer answer);
  // Is the student's sitting going on: a ring runs, or the form holds
  // answers or the result of this run?
  bool sitting_live(const std::string& student);
  void enter(const web::Request& request, web::Answer answer);
  // The accessible form under /acessivel: a code opens it, the token keeps it.
  void form_entry(const web::Request& request, web::Answer answer);
  web::Response form_page(const web::Request& request);
  std::optional<std::string> form_student(const web::Request& request);
  // The counsellor's pages and actions.
  web::Response counsellor_page(const web::Request& request);
  web::Response end_session(const web::Request& request);
  web::Response release_code(const web::Request& request);
  web::Response discard_kept(const web::Request& request);
  void wait_for_last_polls();
  CounsellorView counsellor_view();
  web::Response make_codes(const web::Request& request);
  // Why a request of the counsellor's is refused, or nothing.
  std::optional<web::Response> counsellor_refusal(const web::Request& request) const;
  // Each student's state with what the accessible form knows of them.
  std::vector<lab::StudentState> states();
  bool is_counsellor(const web::Request& request) const;
  bool from_this_machine(const web::Request& request) const;

  SalaSettings settings_;
  LabThread lab_;
  CounsellorAccess access_;
  std::string students_address_;
  std::vector<std::string> own_addresses_;
  panel::Panel panel_;
  std::mutex form_mutex_;  // the form's desk, from any worker
  std::unique_ptr<form::FormDesk> form_;
  std::size_t form_archived_ = 0;  // archives the form made in this run
  StudentTokens tokens_;
  std::mutex links_mutex_;  // the students' WebSockets and their links
  std::map<const web::WebSocket*, std::shared_ptr<StudentLink>> links_;
  struct Poll {
    std::shared_ptr<PollLink> link;
    std::string token;  // of the browser that opened it
  };
  std::mutex polls_mutex_;
  std::map<std::string, Poll> polls_;  // by the poll's id
  std::shared_ptr<PollLink> find_poll(const web::Request& request);
};

template <typename F>
auto LabThread::call(F&& f) -> decltype(f(std::declval<lab::Lab&>())) {
  using Result = decltype(f(std::declval<lab::Lab&>()));
  std::packaged_task<Result()> task([&] { return f(*lab_); });
  auto future = task.get_future();
  boost::asio::post(io_, [&task] { task(); });
  return future.get();
}

}  // namespace voctest::lab
