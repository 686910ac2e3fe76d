#include "lab/web/sala_service.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <charconv>

#include "form/form_answers.h"
#include "form/form_pages.h"
#include "lab/collect.h"
#include "lab/messages.h"
#include "lab/web/codes_sheet.h"
#include "lab/web/sala_assets.h"
#include "lab/web/sala_pages.h"
#include "school/roster.h"
#include "school/tool_state.h"

namespace voctest::lab {

using namespace school;
using namespace base;
using namespace content;
using namespace scoring;
using namespace form;

namespace {

// The cookie that keeps a student's accessible form once the code opened it.
constexpr std::string_view kFormCookie = "acessivel";

SalaResponse page(int status, std::string body) {
  SalaResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

SalaResponse refusal(int status, const std::string& title, const std::string& text) {
  return page(status, message_page(title, text));
}

SalaResponse redirect(const std::string& to) {
  SalaResponse r;
  r.status = 303;
  r.headers.emplace_back("Location", to);
  r.body = message_page("Redirecionando", to);
  return r;
}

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

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view query_of(std::string_view target) {
  const std::size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

}  // namespace

// A page that polls for its ring's output: its attachment's sink, with the
// one request it may have waiting. Every call is on the lab's thread.
class PollLink : public lab::AttachmentSink, public std::enable_shared_from_this<PollLink> {
 public:
  using Reply = std::function<void(SalaResponse)>;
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

 private:
  static constexpr auto kPollHold = std::chrono::seconds(20);
  static constexpr auto kPollGone = std::chrono::seconds(30);

  void answer(std::string_view bytes) {
    if (!waiting_) return;
    const Reply reply = std::move(waiting_);
    waiting_ = nullptr;
    hold_.cancel();
    SalaResponse r = page(200, messages::poll_answer(with_id_ ? id_ : "", at_, bytes, messages_));
    r.content_type = "application/json";
    r.headers.emplace_back("Cache-Control", "no-store");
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

std::optional<std::string> session_code(std::string_view target) {
  if (path_of(target) != "/sessao") return std::nullopt;
  std::optional<std::string> code = form_value(query_of(target), "codigo");
  if (!code || code->empty() || code->size() > 64) return std::nullopt;
  return code;
}

bool origin_matches_host(std::string_view origin, std::string_view host, bool tls) {
  if (origin.empty() || host.empty()) return false;
  return origin == std::string(tls ? "https://" : "http://") + std::string(host);
}

SalaService::SalaService(const SalaSettings& settings)
    : settings_(settings),
      lab_(settings.lab),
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
}

SalaService::~SalaService() {
  // The polls' timers end on the lab's thread, before it goes.
  lab_.call([this](lab::Lab&) {
    const std::lock_guard<std::mutex> hold(polls_mutex_);
    for (auto& [id, link] : polls_) link->end();
    return 0;
  });
  const std::lock_guard<std::mutex> hold(polls_mutex_);
  polls_.clear();
}

lab::StopReport SalaService::shutdown() {
  lab_.shutdown();
  lab::StopReport report = lab_.call([](lab::Lab& l) { return l.stop_report(); });
  const std::vector<lab::StudentState> students = lab_.call([](lab::Lab& l) { return l.states(); });
  const std::lock_guard<std::mutex> hold(form_mutex_);
  report.archived += form_archived_;
  for (const lab::StudentState& s : students) report.kept += form_->has_kept(s.student);
  return report;
}

std::size_t SalaService::live_sessions() {
  return lab_.call([](lab::Lab& l) { return l.live_sessions(); });
}

int SalaService::upgrade_refusal(const SalaRequest& request) const {
  if (!origin_matches_host(request.origin, request.host, request.tls)) return 403;
  if (!session_code(request.target)) return 400;
  return 0;
}

std::shared_ptr<StudentLink> SalaService::open_session(const SalaRequest& request,
                                                       const std::shared_ptr<StudentChannel>& channel) {
  const std::optional<std::string> code = session_code(request.target);
  if (upgrade_refusal(request) != 0 || !code) {
    channel->close();
    return std::make_shared<NoLink>();
  }
  auto link = std::make_shared<Link>(lab_);
  auto sink = std::make_shared<ChannelSink>(channel);
  // The page asks for the terminal itself once the student chose it over the accessible form.
  const bool terminal = form_value(query_of(request.target), "versao") == std::optional<std::string>("terminal");
  const lab::AttachResult result = lab_.call([&](lab::Lab& l) {
    lab::AttachResult r = l.attach(*code, request.remote, sink, terminal);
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

SalaResponse SalaService::open_poll(const SalaRequest& request) {
  const auto json_answer = [](std::string body) {
    SalaResponse r = page(200, std::move(body));
    r.content_type = "application/json";
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
  };
  if (!origin_matches_host(request.origin, request.host, request.tls))
    return refusal(403, "Acesso negado", "Pedido de outra página.");
  const std::optional<std::string> code = form_value(request.body, "codigo");
  if (!code || code->empty() || code->size() > 64) return refusal(400, "Pedido errado", "Falta o código do aluno.");
  const bool terminal = form_value(request.body, "versao") == std::optional<std::string>("terminal");
  const std::string id = random_hex(32);
  auto link = std::make_shared<PollLink>(lab_.io(), id, [this, id] {
    const std::lock_guard<std::mutex> hold(polls_mutex_);
    polls_.erase(id);
  });
  {
    const std::lock_guard<std::mutex> hold(polls_mutex_);
    polls_[id] = link;
  }
  std::optional<SalaResponse> opened;
  const lab::AttachResult result = lab_.call([&](lab::Lab& l) {
    lab::AttachResult r;
    link->open([&opened](SalaResponse a) { opened = std::move(a); },
               [&]() -> std::shared_ptr<lab::Attachment> {
                 r = l.attach(*code, request.remote, link, terminal);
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
    return json_answer(messages::poll_answer("", 0, "", {messages::accessible()}));
  return json_answer(messages::poll_answer("", 0, "", {messages::refused(refusal_reason(result.status))}));
}

namespace {

std::shared_ptr<PollLink> find_poll(std::mutex& mutex, const std::map<std::string, std::shared_ptr<PollLink>>& polls,
                                    std::string_view query) {
  const std::optional<std::string> id = form_value(query, "sessao");
  if (!id) return nullptr;
  const std::lock_guard<std::mutex> hold(mutex);
  const auto it = polls.find(*id);
  return it == polls.end() ? nullptr : it->second;
}

}  // namespace

void SalaService::poll(const SalaRequest& request, std::function<void(SalaResponse)> answer) {
  const std::shared_ptr<PollLink> link = find_poll(polls_mutex_, polls_, query_of(request.target));
  std::uint64_t offset = 0;
  const std::optional<std::string> from = form_value(query_of(request.target), "desde");
  const bool offset_read =
      from && std::from_chars(from->data(), from->data() + from->size(), offset).ptr == from->data() + from->size();
  if (!link || !offset_read) {
    answer(refusal(404, "Sessão não encontrada", "Esta sessão não existe mais; digite o código de novo."));
    return;
  }
  lab_.post([link, offset, answer = std::move(answer)](lab::Lab&) mutable { link->poll(offset, std::move(answer)); });
}

SalaResponse SalaService::poll_keys(const SalaRequest& request) {
  if (!origin_matches_host(request.origin, request.host, request.tls))
    return refusal(403, "Acesso negado", "Pedido de outra página.");
  const std::shared_ptr<PollLink> link = find_poll(polls_mutex_, polls_, query_of(request.target));
  if (!link) return refusal(404, "Sessão não encontrada", "Esta sessão não existe mais; digite o código de novo.");
  lab_.post([link, keys = request.body](lab::Lab&) { link->keys(keys); });
  SalaResponse r = page(204, "");
  r.content_type.clear();
  return r;
}

bool SalaService::is_counsellor(const SalaRequest& request) const {
  if (!settings_.counsellor_on_network && !request.from_this_machine) return false;
  const std::optional<std::string> token = cookie_value(request.cookie, kCounsellorCookie);
  return token && access_.is_session(*token);
}

std::optional<SalaResponse> SalaService::handle(const SalaRequest& request) {
  const std::string_view path = path_of(request.target);
  const std::string_view query = query_of(request.target);
  std::optional<SalaResponse> answer;
  if (path == kFormPath || path.rfind(std::string(kFormPath) + "/", 0) == 0) {
    answer = accessible(request, path, query);
    answer->headers.emplace_back("Cache-Control", "no-store");
  } else if (path == "/professor" || path.rfind("/professor/", 0) == 0) {
    answer = counsellor(request, path, query);
    answer->headers.emplace_back("Cache-Control", "no-store");
  } else if (path == "/painel" || path.rfind("/painel/", 0) == 0) {
    if (!is_counsellor(request)) {
      answer = refusal(403, "Acesso negado", "O painel abre só pela página do professor.");
    } else if (panel_) {
      answer = panel_(request);
    }
    if (answer) answer->headers.emplace_back("Cache-Control", "no-store");
  } else if (path == "/favicon.ico") {
    // Browsers ask for it; the pages have no icon.
    answer = page(204, "");
    answer->content_type.clear();
  } else if (request.method == "GET" || request.method == "HEAD") {
    if (const SalaAsset* asset = find_sala_asset(path)) {
      answer.emplace();
      answer->content_type = std::string(asset->content_type);
      answer->body = std::string(asset->body);
      answer->headers.emplace_back("Cache-Control", "no-cache");
    }
  }
  if (!answer) return std::nullopt;
  if (request.method == "HEAD") answer->body.clear();
  answer->headers.emplace_back("Content-Security-Policy", std::string(kSalaPolicy));
  answer->headers.emplace_back("X-Content-Type-Options", "nosniff");
  // The form posts to itself, and the student's page posts the code to it;
  // a browser names no origin for a post under "no-referrer": same-origin
  // names ours, and still none to others.
  const bool form = path == kFormPath || path.rfind(std::string(kFormPath) + "/", 0) == 0 || path == "/";
  answer->headers.emplace_back("Referrer-Policy", form ? "same-origin" : "no-referrer");
  return answer;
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

std::optional<std::string> SalaService::form_student(const SalaRequest& request) {
  const std::optional<std::string> token = cookie_value(request.cookie, kFormCookie);
  if (!token) return std::nullopt;
  const auto it = form_sessions_.find(*token);
  if (it == form_sessions_.end()) return std::nullopt;
  return it->second;
}

SalaResponse SalaService::accessible(const SalaRequest& request, std::string_view path, std::string_view query) {
  const auto asset = [](std::string_view type, std::string_view body) {
    SalaResponse r = page(200, std::string(body));
    r.content_type = std::string(type);
    return r;
  };
  if (path == kFormStylePath) return asset("text/css; charset=utf-8", form_style());
  if (path == kFormScriptPath) return asset("text/javascript; charset=utf-8", form_script());
  const bool post = request.method == "POST";
  if (!post && request.method != "GET" && request.method != "HEAD") {
    SalaResponse r = refusal(405, "Método não permitido", "Esta página só aceita GET, HEAD e POST.");
    r.headers.emplace_back("Allow", "GET, HEAD, POST");
    return r;
  }
  if (post && !origin_matches_host(request.origin, request.host, request.tls)) {
    return refusal(403, "Acesso negado", "Pedido de outra página.");
  }
  if (path == kFormEntryPath) {
    if (!post) return page(200, form_entry_page());
    const std::string code = form_value(request.body, "codigo").value_or("");
    const std::optional<std::string> student =
        lab_.call([&](lab::Lab& l) { return l.check_code(code, request.remote); });
    if (!student)
      return page(422, form_entry_page("Este código não confere. Confira com o professor e tente de novo."));
    const std::string token = random_hex(32);
    {
      const std::lock_guard<std::mutex> hold(form_mutex_);
      form_sessions_[token] = *student;
      // A test kept from the terminal goes on here, unless the form has answers of its own.
      if (!form_->has_kept(*student)) {
        if (const auto kept = lab_.call([&](lab::Lab& l) { return l.take_kept_answers(*student); }))
          form_->adopt(*student,
                       answers_from_terminal(kept->keys, kept->study, kept->sex, kept->analysis, kept->aptitude));
      }
    }
    SalaResponse r = redirect(std::string(kFormPath));
    r.headers.emplace_back("Set-Cookie", std::string(kFormCookie) + "=" + token + "; Path=" + std::string(kFormPath) +
                                             "; HttpOnly; SameSite=Strict" + (request.tls ? "; Secure" : ""));
    return r;
  }
  const std::lock_guard<std::mutex> hold(form_mutex_);
  const std::optional<std::string> student = form_student(request);
  if (!student) return redirect(std::string(kFormEntryPath));
  FormDesk::Reply reply;
  if (path == kFormCommentsPath && !post) {
    reply = form_->comments(*student);
  } else if ((path == kFormLetterPath || path == kFormLetterPdfPath) && !post) {
    reply = form_->letter(*student, path == kFormLetterPdfPath);
  } else if (path == kFormPath) {
    std::optional<int> asked;
    if (const std::optional<std::string> step = form_value(query, "passo")) {
      int n = 0;
      const auto [end, ec] = std::from_chars(step->data(), step->data() + step->size(), n);
      if (ec == std::errc() && end == step->data() + step->size()) asked = n;
    }
    reply = post ? form_->submit(*student, request.body) : form_->show(*student, asked);
  } else {
    return refusal(404, "Página não encontrada", "Esta página não existe.");
  }
  if (reply.status == 303) return redirect(reply.location);
  SalaResponse r = page(reply.status, std::move(reply.html));
  if (!reply.content_type.empty()) r.content_type = reply.content_type;
  if (!reply.file_name.empty())
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + reply.file_name + "\"");
  return r;
}

SalaResponse SalaService::counsellor(const SalaRequest& request, std::string_view path, std::string_view query) {
  if (!settings_.counsellor_on_network && !request.from_this_machine) {
    return refusal(403, "Acesso negado", "A página do professor abre só no computador que serve o laboratório.");
  }
  if (path == "/professor" && request.method == "GET") {
    if (const std::optional<std::string> key = form_value(query, "chave")) {
      if (!access_.is_key(*key)) return refusal(403, "Acesso negado", "A chave desta página não confere.");
      // The key leaves the address bar: the browser keeps a session instead.
      SalaResponse r = redirect("/professor");
      r.headers.emplace_back("Set-Cookie", session_cookie(access_.open_session(), request.tls));
      return r;
    }
  }
  if (!is_counsellor(request)) {
    return refusal(403, "Acesso negado",
                   "Abra a página do professor pelo endereço com a chave que o servidor mostrou ao começar.");
  }
  if (request.method == "POST" && !origin_matches_host(request.origin, request.host, request.tls)) {
    return refusal(403, "Acesso negado", "Pedido de outra página.");
  }
  if (path == "/professor" && (request.method == "GET" || request.method == "HEAD")) {
    CounsellorView view;
    view.group = settings_.lab.group;
    view.students_address = students_address_;
    view.students = states();
    view.notice = lab_.call([](lab::Lab& l) { return l.notice(); });
    return page(200, counsellor_page(view));
  }
  if (path == "/professor/estado.json" && (request.method == "GET" || request.method == "HEAD")) {
    SalaResponse r = page(200, states_json(states()));
    r.content_type = "application/json";
    return r;
  }
  if (request.method != "POST") {
    SalaResponse r = refusal(405, "Método não permitido", "Esta página só aceita GET e HEAD.");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  const std::string student = form_value(request.body, "aluno").value_or("");
  if (path == "/professor/encerrar") {
    lab_.call([&](lab::Lab& l) { return l.end_session(student); });
    {
      const std::lock_guard<std::mutex> hold(form_mutex_);
      form_->end(student);
    }
    return redirect("/professor");
  }
  if (path == "/professor/descartar") {
    if (student.empty()) return refusal(400, "Pedido errado", "Falta o aluno.");
    // Throwing a student's answers away is asked for twice.
    if (form_value(request.body, "confirmar") != std::optional<std::string>("sim")) {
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
    if (terminal || form)
      std::fprintf(stderr, "tarvelin-sala: o teste guardado de %s foi descartado\n", student.c_str());
    return redirect("/professor");
  }
  if (path == "/professor/codigos" || path == "/professor/reimprimir") {
    if (path == "/professor/reimprimir" && student.empty()) return refusal(400, "Pedido errado", "Falta o aluno.");
    std::string error;
    const std::optional<Roster> roster = load_roster(settings_.lab.class_dir, settings_.lab.roster_file, error);
    if (!roster) return refusal(500, "Cadastro ilegível", error);
    const std::vector<CodeSlip> slips = lab_.call([&](lab::Lab& l) {
      l.reload_roster();
      const std::vector<std::string> renew =
          path == "/professor/reimprimir" ? std::vector<std::string>{student} : std::vector<std::string>{};
      return make_class_codes(l.codes(), *roster, settings_.lab.group, renew);
    });
    const std::string format = form_value(request.body, "formato").value_or("pagina");
    SalaResponse r;
    if (format == "pdf" || format == "csv") {
      r.content_type = format == "pdf" ? "application/pdf" : "text/csv; charset=utf-8";
      r.body = format == "pdf" ? codes_pdf(slips, students_address_) : codes_csv(slips);
      r.headers.emplace_back("Content-Disposition", "attachment; filename=\"codigos." + format + "\"");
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
  return refusal(404, "Página não encontrada", "Esta página não existe.");
}

}  // namespace voctest::lab
