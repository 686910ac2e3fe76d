#include "lab/web/sala_service.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <nlohmann/json.hpp>

#include "form/form_answers.h"
#include "form/form_pages.h"
#include "lab/collect.h"
#include "lab/messages.h"
#include "lab/web/codes_sheet.h"
#include "lab/web/sala_assets.h"
#include "lab/web/sala_pages.h"
#include "school/roster.h"
#include "school/tool_state.h"
#include "web/server.h"

namespace voctest::lab {

using namespace school;
using namespace form;

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// What the routes add to the lab's defaults: the pages with students' data
// are never kept by the browser; the files are asked again each time. The
// student's page posts the code to the form, the form posts to itself, the
// counsellor's page posts its actions to itself: a browser sends "Origin:
// null" with a post under "no-referrer", which the Origin check refuses, so
// these pages name their own origin to their own server ("same-origin"),
// and none to others.
const web::Headers kPrivate = {{"Cache-Control", "no-store"}};
const web::Headers kCounsellorPrivate = {{"Cache-Control", "no-store"}, {"Referrer-Policy", "same-origin"}};
const web::Headers kStudentPrivate = {{"Cache-Control", "no-store"}, {"Referrer-Policy", "same-origin"}};
const web::Headers kFile = {{"Cache-Control", "no-cache"}};
const web::Headers kStudentFile = {{"Cache-Control", "no-cache"}, {"Referrer-Policy", "same-origin"}};

web::Response page(int status, std::string body) {
  web::Response r;
  r.status = status;
  r.set_content(std::move(body), kHtml);
  return r;
}

web::Response refusal(int status, const std::string& title, const std::string& text) {
  return page(status, message_page(title, text));
}

web::Response redirect(const std::string& to) {
  web::Response r = page(303, message_page("Redirecionando", to));
  r.set_header("Location", to);
  return r;
}

// A redirection without a body gets the page that says where it goes.
web::Response with_page(web::Response r) {
  if (r.status != 303 || !r.body.empty()) return r;
  for (const auto& [name, value] : r.headers) {
    if (name == "Location") r.set_content(message_page("Redirecionando", value), kHtml);
  }
  return r;
}

std::string refusal_text(web::Refusal why) {
  switch (why) {
    case web::Refusal::not_found:
      return "Esta página não existe.";
    case web::Refusal::method:
      return "Este endereço não aceita esse pedido.";
    case web::Refusal::host:
      return "Este servidor atende só pelo seu próprio endereço.";
    case web::Refusal::origin:
      return "Pedido de uma página de outro endereço.";
    case web::Refusal::too_large:
      return "Pedido grande demais.";
    case web::Refusal::busy:
      return "O servidor está ocupado; tente de novo em instantes.";
    default:
      return "Pedido que o servidor não pôde atender.";
  }
}

// A student's WebSocket as the service sees it.
class SocketChannel : public StudentChannel {
 public:
  SocketChannel(std::shared_ptr<web::WebSocket> socket, std::size_t high_water)
      : socket_(std::move(socket)), high_water_(high_water) {}
  void send_binary(std::string bytes) override { socket_->send(std::move(bytes), true); }
  void send_text(std::string json) override { socket_->send(std::move(json), false); }
  void close() override { socket_->close(); }
  bool behind() const override { return socket_->buffered() > high_water_; }

 private:
  std::shared_ptr<web::WebSocket> socket_;
  std::size_t high_water_;
};

// The bridge from a student's WebSocket to their attachment: the page's
// keys and flow control, and its connection's catching up. What to do with
// them is the session's.
class Link : public StudentLink, public std::enable_shared_from_this<Link> {
 public:
  explicit Link(LabThread& lab) : lab_(lab) {}
  // On the lab's thread, once attached.
  void attach(std::shared_ptr<lab::Attachment> attachment) { attachment_ = std::move(attachment); }

  void binary(std::string bytes) override {
    lab_.post([self = shared_from_this(), bytes = std::move(bytes)](lab::Lab&) {
      if (self->attachment_) self->attachment_->input(bytes);
    });
  }
  void text(std::string json) override {
    const std::optional<messages::FromPage> m = messages::from_page(json);
    if (!m) return;
    lab_.post([self = shared_from_this(), behind = *m == messages::FromPage::pause](lab::Lab&) {
      if (!self->attachment_) return;
      if (behind) {
        self->attachment_->pause();
      } else {
        self->attachment_->resume();
      }
    });
  }
  void closed() override {
    lab_.post([self = shared_from_this()](lab::Lab&) {
      if (self->attachment_) self->attachment_->close();
      self->attachment_.reset();
    });
  }
  void drained() override {
    lab_.post([self = shared_from_this()](lab::Lab&) {
      if (self->attachment_) self->attachment_->drained();
    });
  }

 private:
  LabThread& lab_;
  std::shared_ptr<lab::Attachment> attachment_;
};

// The lab's attachment sink: the ring's bytes and notes to the channel.
// Every call is on the lab's thread.
class ChannelSink : public lab::AttachmentSink {
 public:
  explicit ChannelSink(std::shared_ptr<StudentChannel> channel) : channel_(std::move(channel)) {}
  void output(std::string_view bytes, std::uint64_t) override { channel_->send_binary(std::string(bytes)); }
  void control(const std::string& json) override { channel_->send_text(json); }
  void detached() override { channel_->close(); }
  bool behind() const override { return channel_->behind(); }

 private:
  std::shared_ptr<StudentChannel> channel_;
};

// A link of a refused attempt: nothing reaches a ring.
class NoLink : public StudentLink {
 public:
  void binary(std::string) override {}
  void text(std::string) override {}
  void closed() override {}
  void drained() override {}
};

const char* refusal_reason(lab::AttachStatus status) {
  switch (status) {
    case lab::AttachStatus::wrong_code:
      return "codigo";
    case lab::AttachStatus::refused:
      return "espere";
    case lab::AttachStatus::full:
      return "cheio";
    case lab::AttachStatus::not_in_roster:
      return "fora";
    default:
      return "falhou";
  }
}

}  // namespace

// A page that polls for its ring's output: its attachment's sink, with the
// one request it may have waiting. Every call is on the lab's thread.
class PollLink : public lab::AttachmentSink, public std::enable_shared_from_this<PollLink> {
 public:
  using Reply = std::function<void(web::Response)>;
  PollLink(boost::asio::io_context& io, std::string id, std::function<void()> forget)
      : id_(std::move(id)), forget_(std::move(forget)), hold_(io), idle_(io) {}

  // The first request: the attachment is made while it waits, so that the
  // screen so far answers it; with nothing to show yet it is answered empty.
  void open(Reply reply, const std::function<std::shared_ptr<lab::Attachment>()>& attach) {
    waiting_ = std::move(reply);
    with_id_ = true;
    attachment_ = attach();
    answer({});
  }
  void poll(std::uint64_t offset, Reply reply) {
    answer({});  // an older request still waiting: the page asked again
    waiting_ = std::move(reply);
    idle_.cancel();
    if (gone_ || !attachment_) {
      answer({});
      return;
    }
    hold_.expires_after(kPollHold);
    hold_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->answer({});
    });
    attachment_->wants_from(offset);
  }
  void keys(const std::string& bytes) {
    if (attachment_) attachment_->input(bytes);
  }
  void end() {
    hold_.cancel();
    idle_.cancel();
    if (attachment_) attachment_->close();
    attachment_.reset();
    gone_ = true;
  }

  void output(std::string_view bytes, std::uint64_t offset) override {
    at_ = offset;
    answer(bytes);
  }
  void control(const std::string& json) override {
    messages_.push_back(json);
    answer({});
  }
  void detached() override {
    // The last messages ("fim", "assumida") wait for the page's next poll.
    gone_ = true;
    attachment_.reset();
    answer({});
  }
  bool behind() const override { return !waiting_; }
  // The session ended and its last messages wait for the page's next poll.
  bool last_words_waiting() const { return gone_ && !messages_.empty(); }

 private:
  static constexpr auto kPollHold = std::chrono::seconds(20);
  static constexpr auto kPollGone = std::chrono::seconds(30);

  void answer(std::string_view bytes) {
    if (!waiting_) return;
    const Reply reply = std::move(waiting_);
    waiting_ = nullptr;
    hold_.cancel();
    web::Response r;
    r.set_content(messages::poll_answer(with_id_ ? id_ : "", at_, bytes, messages_), "application/json");
    with_id_ = false;
    messages_.clear();
    const bool over = gone_;
    reply(std::move(r));
    if (over) {
      forget_();
      return;
    }
    // A page that stops asking has gone, as a closed WebSocket has.
    idle_.expires_after(kPollGone);
    idle_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      self->end();
      self->forget_();
    });
  }

  std::string id_;
  std::function<void()> forget_;
  boost::asio::steady_timer hold_, idle_;
  std::shared_ptr<lab::Attachment> attachment_;
  Reply waiting_;
  bool with_id_ = false;
  bool gone_ = false;
  std::uint64_t at_ = 0;
  std::vector<std::string> messages_;
};

LabThread::LabThread(lab::LabOptions options)
    : work_(boost::asio::make_work_guard(io_)), lab_(std::make_unique<lab::Lab>(io_, std::move(options))) {
  thread_ = std::thread([this] { io_.run(); });
}

LabThread::~LabThread() {
  shutdown();
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void LabThread::post(std::function<void(lab::Lab&)> f) {
  boost::asio::post(io_, [this, f = std::move(f)] { f(*lab_); });
}

void LabThread::shutdown() {
  if (!thread_.joinable()) return;
  std::promise<void> ended;
  auto future = ended.get_future();
  boost::asio::post(io_, [this, &ended] { lab_->shutdown([&ended] { ended.set_value(); }); });
  future.wait();
}

static web::Response json_answer(int status, const nlohmann::json& body) {
  web::Response r;
  r.status = status;
  r.set_content(body.dump(), "application/json");
  return r;
}

SalaService::SalaService(const SalaSettings& settings)
    : settings_(settings),
      feed_([this] { return counsellor_update(counsellor_view(), std::chrono::system_clock::now()); }),
      lab_(settings.lab),
      own_addresses_(interface_addresses()),
      panel_(settings.lab.class_dir,
             [&] {
               panel::PanelSettings p;
               p.roster_file = settings.lab.roster_file;
               p.group = settings.lab.group;
               return p;
             }()),
      form_(std::make_unique<FormDesk>(
          settings.lab.class_dir, open_tool_state_directory(settings.lab.class_dir),
          [this](const std::string& student, const std::string& bytes, std::string_view suffix) {
            // As the ring's saves are: under the roster's name, never over another, in the record of sittings.
            const std::string base = lab_.call([&](lab::Lab& l) { return l.archive_base(student); }).value_or(student);
            lab::Sitting sitting;
            sitting.student = student;
            sitting.start = sitting.end = std::chrono::system_clock::now();
            sitting.ending = suffix.empty() ? "saiu" : "professor";
            sitting.archives = {lab::collect_archive(settings_.lab.class_dir, base, bytes, suffix)};
            sitting.version = "acessivel";
            lab::record_sitting(settings_.lab.class_dir, sitting);
            ++form_archived_;
            return sitting.archives.front();
          })) {
  form_->roster_file = settings.lab.roster_file;
  form_->comments_withheld = !settings.lab.show_comments;
  lab_.call([this](lab::Lab& l) { return l.subscribe([this](const lab::StudentState&) { feed_.changed(); }); });
}

SalaService::~SalaService() {
  feed_.stop();
  // The polls' timers end on the lab's thread, before it goes.
  lab_.call([this](lab::Lab&) {
    const std::lock_guard<std::mutex> hold(polls_mutex_);
    for (auto& [id, p] : polls_) p.link->end();
    return 0;
  });
  const std::lock_guard<std::mutex> hold(polls_mutex_);
  polls_.clear();
}

std::size_t SalaService::live_sessions() {
  return lab_.call([](lab::Lab& l) { return l.live_sessions(); });
}

bool SalaService::from_this_machine(const web::Request& request) const {
  return is_this_machine(request.remote_address, own_addresses_);
}

int SalaService::upgrade_refusal(const web::Request& request) const {
  if (!request.same_origin()) return 403;
  if (!request.cookie(kStudentCookie)) return 400;
  return 0;
}

std::shared_ptr<StudentLink> SalaService::open_session(const web::Request& request,
                                                       const std::shared_ptr<StudentChannel>& channel) {
  if (upgrade_refusal(request) != 0) {
    channel->close();
    return std::make_shared<NoLink>();
  }
  // A token the counsellor released, or that another browser's took the place of, holds nothing.
  const std::optional<VerifiedCode> code = tokens_.find(request.cookie(kStudentCookie).value_or(""));
  if (!code) {
    channel->send_text(messages::refused("codigo"));
    channel->close();
    return std::make_shared<NoLink>();
  }
  auto link = std::make_shared<Link>(lab_);
  auto sink = std::make_shared<ChannelSink>(channel);
  // The page asks for the terminal itself once the student chose it over the accessible form.
  const bool terminal = request.param("versao") == "terminal";
  const lab::AttachResult result = lab_.call([&](lab::Lab& l) {
    lab::AttachResult r = l.attach(*code, sink, terminal);
    if (r.attachment) link->attach(r.attachment);
    return r;
  });
  if (result.status == lab::AttachStatus::accessible) {
    channel->send_text(messages::accessible());
    channel->close();
    return std::make_shared<NoLink>();
  }
  if (result.status != lab::AttachStatus::attached || !result.attachment) {
    channel->send_text(messages::refused(refusal_reason(result.status)));
    channel->close();
    return std::make_shared<NoLink>();
  }
  return link;
}

lab::StopReport SalaService::shutdown() {
  feed_.stop();
  panel_.abandon();
  lab_.shutdown();
  wait_for_last_polls();
  lab::StopReport report = lab_.call([](lab::Lab& l) { return l.stop_report(); });
  const std::vector<lab::StudentState> students = lab_.call([](lab::Lab& l) { return l.states(); });
  const std::lock_guard<std::mutex> hold(form_mutex_);
  report.archived += form_archived_;
  for (const lab::StudentState& s : students) report.kept += form_->has_kept(s.student);
  return report;
}

void SalaService::wait_for_last_polls() {
  const auto polling = [this] {
    const std::lock_guard<std::mutex> hold(polls_mutex_);
    return !polls_.empty();
  };
  if (!polling()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until && lab_.call([this](lab::Lab&) {
    const std::lock_guard<std::mutex> hold(polls_mutex_);
    return std::any_of(polls_.begin(), polls_.end(), [](const auto& p) { return p.second.link->last_words_waiting(); });
  })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The web server ends every connection at once when it stops: the last
  // answers, handed to their connections, are given a moment to go out.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

web::Response SalaService::open_poll(const web::Request& request) {
  const auto answer = [](std::string body) {
    web::Response r;
    r.set_content(std::move(body), "application/json");
    return r;
  };
  if (!request.same_origin()) return refusal(403, "Acesso negado", "Pedido de outra página.");
  const std::string token = request.cookie(kStudentCookie).value_or("");
  const std::optional<VerifiedCode> code = tokens_.find(token);
  if (!code) return answer(messages::poll_answer("", 0, "", {messages::refused("codigo")}));
  const bool terminal = request.form("versao") == std::optional<std::string>("terminal");
  const std::string id = random_hex(32);
  auto link = std::make_shared<PollLink>(lab_.io(), id, [this, id] {
    const std::lock_guard<std::mutex> hold(polls_mutex_);
    polls_.erase(id);
  });
  {
    const std::lock_guard<std::mutex> hold(polls_mutex_);
    polls_[id] = Poll{link, token};
  }
  std::optional<web::Response> opened;
  const lab::AttachResult result = lab_.call([&](lab::Lab& l) {
    lab::AttachResult r;
    link->open([&opened](web::Response a) { opened = std::move(a); },
               [&]() -> std::shared_ptr<lab::Attachment> {
                 r = l.attach(*code, link, terminal);
                 return r.attachment;
               });
    if (!r.attachment) link->end();
    return r;
  });
  if (result.status == lab::AttachStatus::attached && result.attachment && opened) return *opened;
  {
    const std::lock_guard<std::mutex> hold(polls_mutex_);
    polls_.erase(id);
  }
  if (result.status == lab::AttachStatus::accessible)
    return answer(messages::poll_answer("", 0, "", {messages::accessible()}));
  return answer(messages::poll_answer("", 0, "", {messages::refused(refusal_reason(result.status))}));
}

std::shared_ptr<PollLink> SalaService::find_poll(const web::Request& request) {
  const std::string id = request.param("sessao");
  const std::string token = request.cookie(kStudentCookie).value_or("");
  const std::lock_guard<std::mutex> hold(polls_mutex_);
  const auto it = polls_.find(id);
  if (it == polls_.end() || token.empty() || it->second.token != token) return nullptr;
  return it->second.link;
}

void SalaService::poll(const web::Request& request, std::function<void(web::Response)> answer) {
  const std::shared_ptr<PollLink> link = find_poll(request);
  std::uint64_t offset = 0;
  const std::string from = request.param("desde");
  const bool offset_read =
      !from.empty() && std::from_chars(from.data(), from.data() + from.size(), offset).ptr == from.data() + from.size();
  if (!link || !offset_read) {
    answer(refusal(404, "Sessão não encontrada", "Esta sessão não existe mais; digite o código de novo."));
    return;
  }
  lab_.post([link, offset, answer = std::move(answer)](lab::Lab&) mutable { link->poll(offset, std::move(answer)); });
}

web::Response SalaService::poll_keys(const web::Request& request) {
  if (!request.same_origin()) return refusal(403, "Acesso negado", "Pedido de outra página.");
  const std::shared_ptr<PollLink> link = find_poll(request);
  if (!link) return refusal(404, "Sessão não encontrada", "Esta sessão não existe mais; digite o código de novo.");
  lab_.post([link, keys = request.body](lab::Lab&) { link->keys(keys); });
  web::Response r;
  r.status = 204;
  return r;
}

bool SalaService::is_counsellor(const web::Request& request) const {
  if (!settings_.counsellor_on_network && !from_this_machine(request)) return false;
  const std::optional<std::string> token = request.cookie(kCounsellorCookie);
  return token && access_.is_session(*token);
}

void SalaService::routes(web::Server& server) {
  server.set_default_headers({{"Content-Security-Policy", std::string(kSalaPolicy)},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"}});
  server.set_error_page([](web::Refusal why, web::Response& r) {
    r.set_content(message_page("Erro " + std::to_string(r.status), refusal_text(why)), kHtml);
  });

  // The student's page and the files the pages load, built into the program.
  for (const SalaAsset& asset : sala_assets()) {
    server.get(
        web::exact(asset.path),
        [&asset](const web::Request&, web::Response& r) {
          r.set_content(std::string(asset.body), std::string(asset.content_type));
        },
        asset.path == "/" ? kStudentFile : kFile);
  }
  // Browsers ask for it; the pages have no icon.
  server.get("/favicon\\.ico", [](const web::Request&, web::Response& r) { r.status = 204; });

  // The code, exchanged once for the browser's token.
  server.post_deferred(
      "/entrar",
      [this](const web::Request& request, web::Answer answer) {
        // The code held, or another browser's attempt: the counsellor's list shows it.
        enter(request, [this, answer = std::move(answer)](web::Response r) {
          feed_.changed();
          answer(std::move(r));
        });
      },
      kPrivate);
  // The long polling of a page whose WebSocket does not open.
  server.post(
      "/sessao/abrir", [this](const web::Request& request, web::Response& r) { r = open_poll(request); }, kPrivate);
  server.post(
      "/sessao/teclas", [this](const web::Request& request, web::Response& r) { r = poll_keys(request); }, kPrivate);
  server.get_deferred(
      "/sessao/saida",
      [this](const web::Request& request, web::Answer done) {
        poll(request, [done = std::move(done)](web::Response r) { done(std::move(r)); });
      },
      kPrivate);

  // The accessible form.
  const auto form_file = [&](std::string_view path, std::string_view type, std::string_view body) {
    server.get(
        web::exact(path),
        [type, body](const web::Request&, web::Response& r) { r.set_content(std::string(body), std::string(type)); },
        kStudentPrivate);
  };
  form_file(kFormStylePath, "text/css; charset=utf-8", form_style());
  form_file(kFormScriptPath, "text/javascript; charset=utf-8", form_script());
  const auto entry = [this](const web::Request& request, web::Answer answer) {
    form_entry(request, [this, answer = std::move(answer)](web::Response r) {
      feed_.changed();
      answer(std::move(r));
    });
  };
  server.get_deferred(web::exact(kFormEntryPath), entry, kStudentPrivate);
  server.post_deferred(web::exact(kFormEntryPath), entry, kStudentPrivate);
  const auto form = [this](const web::Request& request, web::Response& r) {
    r = form_page(request);
    if (request.method == "POST") feed_.changed();  // an answer: the question the counsellor sees
  };
  for (std::string_view path : {kFormPath, kFormCommentsPath, kFormLetterPath, kFormLetterPdfPath}) {
    server.get(web::exact(path), form, kStudentPrivate);
  }
  server.post(web::exact(kFormPath), form, kStudentPrivate);
  server.get(web::exact(kFormPath) + "/.*", form, kStudentPrivate);

  // The counsellor's page and actions.
  server.get(
      "/professor", [this](const web::Request& request, web::Response& r) { r = counsellor_page(request); },
      kCounsellorPrivate);
  server.get(
      "/professor/estado\\.json",
      [this](const web::Request& request, web::Response& r) {
        if (auto refused = counsellor_refusal(request)) {
          r = std::move(*refused);
          return;
        }
        const CounsellorView view = counsellor_view();
        r.set_content(states_json(view.students, view.holds), "application/json");
      },
      kCounsellorPrivate);
  server.post(
      "/professor/encerrar", [this](const web::Request& request, web::Response& r) { r = end_session(request); },
      kCounsellorPrivate);
  server.post(
      "/professor/descartar", [this](const web::Request& request, web::Response& r) { r = discard_kept(request); },
      kCounsellorPrivate);
  server.post(
      "/professor/atender", [this](const web::Request& request, web::Response& r) { r = answer_call(request); },
      kCounsellorPrivate);
  server.post(
      "/professor/encerrar-todos", [this](const web::Request& request, web::Response& r) { r = end_all(request); },
      kCounsellorPrivate);
  // A student's page calls the counsellor (the terminal's and the form's).
  server.post(
      "/chamar", [this](const web::Request& request, web::Response& r) { r = call_counsellor(request); }, kPrivate);
  // The counsellor's page kept live.
  server.websocket(
      "/professor/eventos",
      [this](const web::Request& request, web::Response& refused) -> std::optional<web::WebSocketHandlers> {
        if (auto refusal = counsellor_refusal(request)) {
          refused = std::move(*refusal);
          return std::nullopt;
        }
        if (!request.same_origin()) {
          refused = refusal(403, "Acesso negado", "Pedido de outra página.");
          return std::nullopt;
        }
        web::WebSocketHandlers h;
        h.holds_session = false;
        h.opened = [this](const std::shared_ptr<web::WebSocket>& ws) { feed_.add(ws); };
        h.message = [](const std::shared_ptr<web::WebSocket>&, const std::string&, bool) {};
        h.drained = [this](const std::shared_ptr<web::WebSocket>& ws) { feed_.drained(ws.get()); };
        h.closed = [this](const std::shared_ptr<web::WebSocket>& ws) { feed_.remove(ws.get()); };
        return h;
      });
  server.post(
      "/professor/liberar", [this](const web::Request& request, web::Response& r) { r = release_code(request); },
      kCounsellorPrivate);
  server.post(
      "/professor/(codigos|reimprimir)",
      [this](const web::Request& request, web::Response& r) { r = make_codes(request); }, kCounsellorPrivate);

  // The panel of the class, to the counsellor alone.
  panel_.routes(server, "/painel", [this](const web::Request& request, web::Response& r) {
    if (is_counsellor(request)) return true;
    r = refusal(403, "Acesso negado", "O painel abre só pela página do professor.");
    return false;
  });

  // A student's session: the WebSocket between the page and the ring.
  server.websocket(
      "/sessao", [this](const web::Request& request, web::Response& refused) -> std::optional<web::WebSocketHandlers> {
        const int status = upgrade_refusal(request);
        if (status != 0) {
          refused = page(status, message_page("Erro " + std::to_string(status), "Falta o código do aluno."));
          return std::nullopt;
        }
        const auto link_of = [this](const std::shared_ptr<web::WebSocket>& ws) -> std::shared_ptr<StudentLink> {
          const std::lock_guard lock(links_mutex_);
          const auto it = links_.find(ws.get());
          return it == links_.end() ? nullptr : it->second;
        };
        web::WebSocketHandlers h;
        h.opened = [this, high = h.high_water](const std::shared_ptr<web::WebSocket>& ws) {
          auto link = open_session(ws->request(), std::make_shared<SocketChannel>(ws, high));
          const std::lock_guard lock(links_mutex_);
          links_[ws.get()] = std::move(link);
        };
        h.message = [link_of](const std::shared_ptr<web::WebSocket>& ws, std::string data, bool binary) {
          if (auto link = link_of(ws)) {
            if (binary) {
              link->binary(std::move(data));
            } else {
              link->text(std::move(data));
            }
          }
        };
        h.drained = [link_of](const std::shared_ptr<web::WebSocket>& ws) {
          if (auto link = link_of(ws)) link->drained();
        };
        h.closed = [this](const std::shared_ptr<web::WebSocket>& ws) {
          std::shared_ptr<StudentLink> link;
          {
            const std::lock_guard lock(links_mutex_);
            const auto it = links_.find(ws.get());
            if (it == links_.end()) return;
            link = std::move(it->second);
            links_.erase(it);
          }
          link->closed();
        };
        return h;
      });
}

std::vector<lab::StudentState> SalaService::states() {
  std::vector<lab::StudentState> students = lab_.call([](lab::Lab& l) { return l.states(); });
  const std::lock_guard<std::mutex> hold(form_mutex_);
  for (lab::StudentState& s : students) {
    const FormDesk::Progress p = form_->progress(s.student);
    if (p.question == 0 && p.archive.empty()) continue;
    s.version = "acessivel";
    if (s.live) continue;
    if (!p.archive.empty()) {
      s.phase = lab::StudentState::Phase::archived;
      if (std::find(s.archives.begin(), s.archives.end(), p.archive) == s.archives.end())
        s.archives.push_back(p.archive);
    } else {
      s.phase = lab::StudentState::Phase::question;
      s.question = p.question;
    }
  }
  return students;
}

std::optional<std::string> SalaService::form_student(const web::Request& request) {
  const std::optional<VerifiedCode> code = tokens_.find(request.cookie(kStudentCookie).value_or(""));
  if (!code) return std::nullopt;
  return code->student();
}

bool SalaService::sitting_live(const std::string& student) {
  const std::optional<lab::StudentState> state = lab_.call([&](lab::Lab& l) { return l.state(student); });
  if (state && state->live) return true;
  const std::lock_guard<std::mutex> hold(form_mutex_);
  const FormDesk::Progress p = form_->progress(student);
  return p.question > 0 || !p.archive.empty();
}

SalaService::Entry SalaService::exchange(const web::Request& request) {
  Entry entry;
  const std::string code = request.form("codigo").value_or("");
  const lab::CodeCheck checked = lab_.call([&](lab::Lab& l) { return l.check(code, request.remote_address); });
  entry.status = checked.status;
  entry.wait = checked.wait;
  if (!checked.code) return entry;
  entry.student = checked.code->student();
  const std::string shown = request.cookie(kStudentCookie).value_or("");
  // One code, one browser while the sitting lasts: the test goes on where it began.
  if (tokens_.held(entry.student) && !tokens_.holds(entry.student, shown) && sitting_live(entry.student)) {
    tokens_.refused(entry.student, std::chrono::system_clock::now());
    entry.in_use = true;
    return entry;
  }
  entry.token = tokens_.take(*checked.code, shown);
  return entry;
}

void SalaService::answer_after(std::chrono::milliseconds wait, web::Response r, web::Answer answer) {
  if (wait.count() <= 0) return answer(std::move(r));
  auto timer = std::make_shared<boost::asio::steady_timer>(lab_.io(), wait);
  timer->async_wait([timer, r = std::move(r), answer = std::move(answer)](boost::system::error_code) mutable {
    answer(std::move(r));
  });
}

void SalaService::enter(const web::Request& request, web::Answer answer) {
  if (!request.same_origin()) return answer(json_answer(403, {{"tipo", "erro"}, {"motivo", "origem"}}));
  const Entry entry = exchange(request);
  if (entry.in_use) return answer(json_answer(409, {{"tipo", "erro"}, {"motivo", "em-uso"}}));
  if (entry.token.empty()) {
    const int status = entry.status == lab::AttachStatus::refused ? 429 : 422;
    return answer_after(entry.wait, json_answer(status, {{"tipo", "erro"}, {"motivo", refusal_reason(entry.status)}}),
                        std::move(answer));
  }
  web::Response r = json_answer(200, {{"tipo", "entrou"}});
  r.headers.emplace_back("Set-Cookie", student_cookie(entry.token, request.secure));
  answer(std::move(r));
}

void SalaService::form_entry(const web::Request& request, web::Answer answer) {
  if (request.method != "POST") return answer(page(200, form::form_entry_page()));
  if (!request.same_origin()) return answer(refusal(403, "Acesso negado", "Pedido de outra página."));
  const Entry entry = exchange(request);
  if (entry.in_use) {
    return answer(page(409, form::form_entry_page("Este código está em uso em outro computador. Se é o seu, chame o "
                                                  "professor para liberá-lo.")));
  }
  if (entry.status == lab::AttachStatus::refused) {
    // The code was not checked: never said to be wrong.
    return answer(page(429, form::form_entry_page("O laboratório está recebendo códigos errados demais agora. Espere "
                                                  "um instante e tente de novo.")));
  }
  if (entry.token.empty()) {
    return answer_after(
        entry.wait,
        page(422, form::form_entry_page("Este código não confere. Confira com o professor e tente de novo.")),
        std::move(answer));
  }
  {
    // A test kept from the terminal goes on here, unless the form has answers of its own.
    const std::lock_guard<std::mutex> hold(form_mutex_);
    if (!form_->has_kept(entry.student)) {
      if (const auto kept = lab_.call([&](lab::Lab& l) { return l.take_kept_answers(entry.student); }))
        form_->adopt(entry.student,
                     answers_from_terminal(kept->keys, kept->study, kept->sex, kept->analysis, kept->aptitude));
    }
  }
  web::Response r = redirect(std::string(kFormPath));
  r.headers.emplace_back("Set-Cookie", student_cookie(entry.token, request.secure));
  answer(std::move(r));
}

web::Response SalaService::discard_kept(const web::Request& request) {
  if (auto refused = counsellor_refusal(request)) return std::move(*refused);
  const std::string student = request.form("aluno").value_or("");
  if (student.empty()) return refusal(400, "Pedido errado", "Falta o aluno.");
  // Throwing a student's answers away is asked for twice.
  if (request.form("confirmar") != std::optional<std::string>("sim")) {
    const std::optional<lab::StudentState> st = lab_.call([&](lab::Lab& l) { return l.state(student); });
    if (!st) return refusal(404, "Aluno desconhecido", "Este aluno não está no cadastro.");
    return page(200, discard_page(*st));
  }
  const bool terminal = lab_.call([&](lab::Lab& l) { return l.discard_kept(student); });
  bool form = false;
  {
    const std::lock_guard<std::mutex> hold(form_mutex_);
    form = form_->discard(student);
  }
  if (terminal || form) std::fprintf(stderr, "tarvelin-sala: o teste guardado de %s foi descartado\n", student.c_str());
  return redirect("/professor");
}

web::Response SalaService::form_page(const web::Request& request) {
  const bool post = request.method == "POST";
  if (post && !request.same_origin()) return refusal(403, "Acesso negado", "Pedido de outra página.");
  const std::lock_guard<std::mutex> hold(form_mutex_);
  const std::optional<std::string> student = form_student(request);
  if (!student) return redirect(std::string(kFormEntryPath));
  const std::string& path = request.path;
  if (path == kFormCommentsPath) return with_page(form_->comments(*student));
  if (path == kFormLetterPath || path == kFormLetterPdfPath)
    return with_page(form_->letter(*student, path == kFormLetterPdfPath));
  if (path != kFormPath) return refusal(404, "Página não encontrada", "Esta página não existe.");
  if (post) return with_page(form_->submit(*student, request.body));
  std::optional<int> asked;
  if (const std::optional<std::string> step = web::form_value(request.query, "passo")) {
    int n = 0;
    const auto [end, ec] = std::from_chars(step->data(), step->data() + step->size(), n);
    if (ec == std::errc() && end == step->data() + step->size()) asked = n;
  }
  return with_page(form_->show(*student, asked));
}

std::optional<web::Response> SalaService::counsellor_refusal(const web::Request& request) const {
  if (!settings_.counsellor_on_network && !from_this_machine(request)) {
    return refusal(403, "Acesso negado", "A página do professor abre só no computador que serve o laboratório.");
  }
  if (!is_counsellor(request)) {
    return refusal(403, "Acesso negado",
                   "Abra a página do professor pelo endereço com a chave que o servidor mostrou ao começar.");
  }
  if (request.method == "POST" && !request.same_origin()) {
    return refusal(403, "Acesso negado", "Pedido de outra página.");
  }
  return std::nullopt;
}

web::Response SalaService::counsellor_page(const web::Request& request) {
  if (request.method == "GET" && (settings_.counsellor_on_network || from_this_machine(request))) {
    if (const std::optional<std::string> key = web::form_value(request.query, "chave")) {
      if (!access_.is_key(*key)) return refusal(403, "Acesso negado", "A chave desta página não confere.");
      // The key leaves the address bar: the browser keeps a session instead.
      web::Response r = redirect("/professor");
      r.headers.emplace_back("Set-Cookie", session_cookie(access_.open_session(), request.secure));
      // The address with the key is named to no one, not even the page it leads to.
      r.set_header("Referrer-Policy", "no-referrer");
      return r;
    }
  }
  if (auto refused = counsellor_refusal(request)) return std::move(*refused);
  return page(200, lab::counsellor_page(counsellor_view()));
}

CounsellorView SalaService::counsellor_view() {
  CounsellorView view;
  {
    const std::lock_guard<std::mutex> hold(calls_mutex_);
    view.calls = calls_;
  }
  view.group = settings_.lab.group;
  view.students_address = students_address_;
  view.students = states();
  view.notice = lab_.call([](lab::Lab& l) { return l.notice(); });
  for (const lab::StudentState& s : view.students) {
    const StudentTokens::Attempts a = tokens_.attempts(s.student);
    view.holds[s.student] = CodeHold{tokens_.held(s.student), a.count, a.last};
  }
  return view;
}

web::Response SalaService::release_code(const web::Request& request) {
  if (auto refused = counsellor_refusal(request)) return std::move(*refused);
  tokens_.release(request.form("aluno").value_or(""));
  feed_.changed();
  return redirect("/professor");
}

web::Response SalaService::call_counsellor(const web::Request& request) {
  // The accessible form posts a form and gets a page; the terminal's page asks by script.
  const bool form_page = request.form("de") == std::optional<std::string>("acessivel");
  if (!request.same_origin()) return json_answer(403, {{"tipo", "erro"}, {"motivo", "origem"}});
  const std::optional<std::string> student = form_student(request);
  if (!student) {
    if (form_page) return redirect(std::string(kFormEntryPath));
    return json_answer(403, {{"tipo", "erro"}, {"motivo", "codigo"}});
  }
  {
    // A second call while one waits keeps the first one's time.
    const std::lock_guard<std::mutex> hold(calls_mutex_);
    calls_.emplace(*student, std::chrono::system_clock::now());
  }
  feed_.changed();
  if (form_page) {
    std::string body = form::form_message_page("Professor chamado",
                                               "O professor foi chamado e vem até você. Suas respostas continuam "
                                               "guardadas.");
    body.insert(body.rfind("</main>"), "<p><a href=\"" + std::string(kFormPath) + "\">Voltar ao teste</a></p>\n");
    return page(200, std::move(body));
  }
  return json_answer(200, {{"tipo", "chamado"}});
}

web::Response SalaService::answer_call(const web::Request& request) {
  if (auto refused = counsellor_refusal(request)) return std::move(*refused);
  {
    const std::lock_guard<std::mutex> hold(calls_mutex_);
    calls_.erase(request.form("aluno").value_or(""));
  }
  feed_.changed();
  return redirect("/professor");
}

web::Response SalaService::end_all(const web::Request& request) {
  if (auto refused = counsellor_refusal(request)) return std::move(*refused);
  if (request.form("confirmo") != std::optional<std::string>("sim"))
    return refusal(400, "Confirme", "Marque «Fim da aula: confirmo» para encerrar as sessões de todos os alunos.");
  const std::vector<lab::StudentState> before = lab_.call([](lab::Lab& l) {
    std::vector<lab::StudentState> all = l.states();
    for (const lab::StudentState& s : all) {
      if (s.live) l.end_session(s.student);
    }
    return all;
  });
  {
    const std::lock_guard<std::mutex> hold(calls_mutex_);
    calls_.clear();
  }
  // The rings end within their grace: what they archive is said once they have.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (live_sessions() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<EndedStudent> ended;
  for (const lab::StudentState& s : states()) {
    EndedStudent e{s.student, s.name.empty() ? s.archive : s.name, s.group, ""};
    const auto was =
        std::find_if(before.begin(), before.end(), [&](const lab::StudentState& b) { return b.student == s.student; });
    const bool ring_ended = was != before.end() && was->live;
    std::string names;
    for (const std::string& a : s.archives) names += (names.empty() ? "" : ", ") + a;
    if (s.live) {
      e.keeps = "a sessão ainda está terminando";
    } else if (s.phase == lab::StudentState::Phase::kept) {
      // The ring's answers are kept as they go: the same code goes on from there.
      e.keeps = "guardado para continuar na pergunta " + std::to_string(s.question) + " de 210";
    } else if (ring_ended && s.archives.size() <= was->archives.size()) {
      // What a ring held short of its archive is not kept across the end of a session.
      e.keeps = was->phase == lab::StudentState::Phase::question
                    ? "nada arquivado: o teste parou na pergunta " + std::to_string(was->question) + " de 210"
                    : "nada arquivado: o teste não chegou às perguntas";
    } else if (s.version == "acessivel" && s.phase == lab::StudentState::Phase::question) {
      // The accessible form keeps its answers on the server: the same code goes on from there.
      e.keeps = "respostas guardadas até a pergunta " + std::to_string(s.question) +
                " de 210 na versão acessível; continua com o mesmo código";
    } else if (!names.empty()) {
      e.keeps = "teste arquivado: " + names;
    } else if (s.phase == lab::StudentState::Phase::archived) {
      e.keeps = "teste arquivado antes";
    } else {
      e.keeps = "não começou";
    }
    ended.push_back(std::move(e));
  }
  feed_.changed();
  return page(200, ended_all_page(ended));
}

web::Response SalaService::end_session(const web::Request& request) {
  if (auto refused = counsellor_refusal(request)) return std::move(*refused);
  const std::string student = request.form("aluno").value_or("");
  lab_.call([&](lab::Lab& l) { return l.end_session(student); });
  {
    const std::lock_guard<std::mutex> hold(form_mutex_);
    form_->end(student);
  }
  return redirect("/professor");
}

web::Response SalaService::make_codes(const web::Request& request) {
  if (auto refused = counsellor_refusal(request)) return std::move(*refused);
  const bool renew_one = request.matches.size() > 1 && request.matches[1] == "reimprimir";
  const std::string student = request.form("aluno").value_or("");
  if (renew_one && student.empty()) return refusal(400, "Pedido errado", "Falta o aluno.");
  std::string error;
  const std::optional<Roster> roster = load_roster(settings_.lab.class_dir, settings_.lab.roster_file, error);
  if (!roster) return refusal(500, "Cadastro ilegível", error);
  const std::vector<CodeSlip> slips = lab_.call([&](lab::Lab& l) {
    l.reload_roster();
    const std::vector<std::string> renew = renew_one ? std::vector<std::string>{student} : std::vector<std::string>{};
    return make_class_codes(l.codes(), *roster, settings_.lab.group, renew);
  });
  const std::string format = request.form("formato").value_or("pagina");
  web::Response r;
  if (format == "pdf" || format == "csv") {
    r.set_content(format == "pdf" ? codes_pdf(slips, students_address_) : codes_csv(slips),
                  format == "pdf" ? "application/pdf" : "text/csv; charset=utf-8");
    r.set_header("Content-Disposition", "attachment; filename=\"codigos." + format + "\"");
  } else {
    r = page(200, codes_page(slips, students_address_));
  }
  // Names beside their codes leave through the page: logged as any output.
  try {
    if (!slips.empty()) log_codes_sheet(settings_.lab.class_dir, *roster, slips, "-", r.body, "sala codigos");
  } catch (const std::exception& e) {
    return refusal(500, "Registro de saídas", std::string("Não foi possível registrar a saída: ") + e.what());
  }
  return r;
}

}  // namespace voctest::lab
