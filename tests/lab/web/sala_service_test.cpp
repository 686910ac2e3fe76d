// The lab's server apart from its sockets: the counsellor's key, cookie and
// actions, the pages' headers, and the student's WebSocket up to the ring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "lab/codes.h"
#include "lab/web/codes_sheet.h"
#include "lab/web/sala_service.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::lab;
using namespace voctest::form;
using namespace voctest;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string header(const SalaResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "";
}

// A channel that keeps what the service sends it.
class RecordingChannel : public StudentChannel {
 public:
  void send_binary(std::string bytes) override {
    std::lock_guard lock(mutex_);
    binary_ += bytes;
    changed_.notify_all();
  }
  void send_text(std::string json) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(json);
    changed_.notify_all();
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  bool wait_for_output(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return binary_.find(text) != std::string::npos; });
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string binary_;
  std::vector<std::string> texts_;
  bool closed_ = false;
};

class SalaServiceTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path marker = fs::path(dir.path()) / "anel-comecou";

  void SetUp() override {
    std::ofstream(dir.file("alunos.csv")) << "arquivo;nome;turma\r\nana9a;Ana Souza;9A\r\nbeto9a;Beto Lima;9A\r\n"
                                             "carla9b;Carla <b>Dias</b>;9B\r\n";
    // A ring's first program that says when it ran, then waits for its keys.
    const fs::path launcher = fs::path(dir.path()) / "anel.sh";
    std::ofstream(launcher) << "#!/bin/sh\necho sim > '" << marker.string() << "'\necho ANEL PRONTO\nexec cat\n";
    fs::permissions(launcher, fs::perms::owner_all);
    settings.lab.class_dir = dir.path();
    settings.lab.launcher = launcher;
  }

  SalaService& service() {
    if (!service_) {
      service_ = std::make_unique<SalaService>(settings);
      service_->set_students_address("http://127.0.0.1:8851/");
    }
    return *service_;
  }

  SalaRequest get(const std::string& target) {
    SalaRequest r;
    r.method = "GET";
    r.target = target;
    r.host = "127.0.0.1:8851";
    r.remote = "127.0.0.1";
    r.from_this_machine = true;
    return r;
  }

  SalaRequest post(const std::string& target, const std::string& body, const std::string& cookie) {
    SalaRequest r = get(target);
    r.method = "POST";
    r.body = body;
    r.cookie = cookie;
    r.origin = "http://127.0.0.1:8851";
    return r;
  }

  // The cookie the key buys at the first visit.
  std::string counsellor_cookie() {
    const SalaResponse r = *service().handle(get("/professor?chave=" + service().access().key()));
    const std::string set = header(r, "Set-Cookie");
    return set.substr(0, set.find(';'));
  }

  SalaRequest student(const std::string& code, const std::string& origin = "http://127.0.0.1:8851") {
    SalaRequest r = get("/sessao?codigo=" + code);
    r.origin = origin;
    return r;
  }

  std::string code_of(const std::string& who) {
    lab::CodeBook book(dir.path());
    return book.renew({who}).at(0).code;
  }

  SalaSettings settings;
  std::unique_ptr<SalaService> service_;
};

TEST_F(SalaServiceTest, TheCounsellorsPageWantsItsKeyAndTradesItForACookie) {
  const SalaResponse none = *service().handle(get("/professor"));
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(service().handle(get("/professor?chave=errada"))->status, 403);
  const std::string key = service().access().key();
  EXPECT_GE(key.size(), 32u);  // at least 128 bits in hex
  EXPECT_EQ(service().handle(get("/professor?chave=" + key.substr(0, key.size() - 1) + "x"))->status, 403);

  const SalaResponse visit = *service().handle(get("/professor?chave=" + key));
  EXPECT_EQ(visit.status, 303);
  EXPECT_EQ(header(visit, "Location"), "/professor");  // the key leaves the address bar
  const std::string set = header(visit, "Set-Cookie");
  EXPECT_THAT(set, HasSubstr("HttpOnly"));
  EXPECT_THAT(set, HasSubstr("SameSite=Strict"));
  EXPECT_THAT(set, Not(HasSubstr(key)));

  SalaRequest with_cookie = get("/professor");
  with_cookie.cookie = "outro=1; " + set.substr(0, set.find(';'));
  const SalaResponse page = *service().handle(with_cookie);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(header(page, "Cache-Control"), "no-store");
  EXPECT_THAT(page.body, HasSubstr("Ana Souza"));
  EXPECT_THAT(page.body, HasSubstr("Carla &lt;b&gt;Dias&lt;/b&gt;"));
  EXPECT_THAT(page.body, HasSubstr("não começou"));

  with_cookie.cookie = "sala_professor=" + std::string(64, 'a');
  EXPECT_EQ(service().handle(with_cookie)->status, 403);
}

TEST_F(SalaServiceTest, TheCounsellorsPageStaysOnThisMachineUnlessAllowed) {
  const std::string key = service().access().key();
  SalaRequest far = get("/professor?chave=" + key);
  far.from_this_machine = false;
  far.remote = "192.168.0.23";
  EXPECT_EQ(service().handle(far)->status, 403);
  const std::string cookie = counsellor_cookie();
  SalaRequest far_page = get("/professor");
  far_page.cookie = cookie;
  far_page.from_this_machine = false;
  EXPECT_EQ(service().handle(far_page)->status, 403);
  SalaRequest panel = far_page;
  panel.target = "/painel/";
  EXPECT_EQ(service().handle(panel)->status, 403);

  service_.reset();
  settings.counsellor_on_network = true;
  far.target = "/professor?chave=" + service().access().key();
  EXPECT_EQ(service().handle(far)->status, 303);
}

TEST_F(SalaServiceTest, ActionsNeedTheCookieAndAPostFromThisPage) {
  const std::string cookie = counsellor_cookie();
  SalaRequest foreign = post("/professor/codigos", "formato=csv", cookie);
  foreign.origin = "http://mal.example";
  EXPECT_EQ(service().handle(foreign)->status, 403);
  SalaRequest no_origin = post("/professor/codigos", "formato=csv", cookie);
  no_origin.origin.clear();
  EXPECT_EQ(service().handle(no_origin)->status, 403);
  EXPECT_EQ(service().handle(post("/professor/codigos", "formato=csv", ""))->status, 403);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / ".tarvelin" / "codigos.json") &&
               lab::CodeBook(dir.path()).has_code("ana9a"));

  const SalaResponse made = *service().handle(post("/professor/codigos", "formato=csv", cookie));
  ASSERT_EQ(made.status, 200);
  EXPECT_EQ(made.content_type, "text/csv; charset=utf-8");
  EXPECT_THAT(made.body, HasSubstr("arquivo;nome;turma;codigo\r\nana9a;Ana Souza;9A;"));
  EXPECT_EQ(std::count(made.body.begin(), made.body.end(), '\n'), 4);
  // A second time there is nothing missing; a reprint renews one code.
  EXPECT_EQ(service().handle(post("/professor/codigos", "formato=csv", cookie))->body, "arquivo;nome;turma;codigo\r\n");
  // The sheet that went out with names and codes is logged once; the empty one is not.
  const std::string log = read_bytes((fs::path(dir.path()) / ".tarvelin" / "saidas.jsonl").string());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_THAT(log, HasSubstr("\"subcomando\":\"sala codigos\""));
  const std::size_t at = made.body.find("beto9a");
  const std::string old_line = made.body.substr(at, made.body.find("\r\n", at) - at);
  const std::string old_code = old_line.substr(old_line.rfind(';') + 1, 8);
  const SalaResponse renewed = *service().handle(post("/professor/reimprimir", "aluno=beto9a", cookie));
  EXPECT_THAT(renewed.body, HasSubstr("Beto Lima"));
  EXPECT_THAT(renewed.body, Not(HasSubstr(old_code.substr(0, 4) + " " + old_code.substr(4))));
  lab::CodeBook book(dir.path());
  EXPECT_FALSE(book.verify(old_code).has_value());
}

TEST_F(SalaServiceTest, PagesCarryTheirPolicyAndTheTerminalIsBuiltIn) {
  const SalaResponse page = *service().handle(get("/"));
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<html lang=\"pt-BR\">"));
  EXPECT_THAT(header(page, "Content-Security-Policy"), HasSubstr("script-src 'self';"));
  const SalaResponse xterm = *service().handle(get("/xterm.js"));
  EXPECT_EQ(xterm.content_type, "text/javascript; charset=utf-8");
  EXPECT_GT(xterm.body.size(), 100000u);
  EXPECT_THAT(xterm.body, HasSubstr("Terminal"));
  SalaRequest head = get("/xterm.css");
  head.method = "HEAD";
  EXPECT_TRUE(service().handle(head)->body.empty());
  EXPECT_FALSE(service().handle(get("/../alunos.csv")).has_value());
  EXPECT_FALSE(service().handle(get("/alunos.csv")).has_value());
}

TEST_F(SalaServiceTest, NoProcessStartsWithoutTheRightCodeFromThisPage) {
  code_of("ana9a");
  struct Case {
    const char* what;
    SalaRequest request;
    int refusal;
  };
  const std::vector<Case> cases{
      {"no code", student(""), 400},
      {"foreign origin", student("ABCDEFGH", "http://mal.example"), 403},
      {"no origin", student("ABCDEFGH", ""), 403},
  };
  for (const Case& c : cases) EXPECT_EQ(service().upgrade_refusal(c.request), c.refusal) << c.what;

  for (const std::string wrong : {"ABCDEFGH", "22222222", "x"}) {
    auto channel = std::make_shared<RecordingChannel>();
    service().open_session(student(wrong), channel);
    ASSERT_EQ(channel->texts().size(), 1u) << wrong;
    EXPECT_EQ(nlohmann::json::parse(channel->texts()[0]).value("motivo", ""), "codigo");
    EXPECT_TRUE(channel->closed());
  }
  auto foreign = std::make_shared<RecordingChannel>();
  service().open_session(student(code_of("beto9a"), "http://mal.example"), foreign);
  EXPECT_TRUE(foreign->closed());
  EXPECT_EQ(service().live_sessions(), 0u);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SalaServiceTest, TheRightCodeStartsTheRingAndKeysReachIt) {
  const std::string code = code_of("ana9a");
  auto channel = std::make_shared<RecordingChannel>();
  std::shared_ptr<StudentLink> link = service().open_session(student(code), channel);
  ASSERT_TRUE(channel->wait_for_output("ANEL PRONTO")) << channel->texts().size();
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(service().live_sessions(), 1u);
  link->text(R"({"tipo":"pausa"})");
  link->text(R"({"tipo":"retoma"})");
  link->binary("eco-das-teclas\r");
  EXPECT_TRUE(channel->wait_for_output("eco-das-teclas"));

  // A second tab with the same code takes over; the first is told so.
  auto second = std::make_shared<RecordingChannel>();
  std::shared_ptr<StudentLink> second_link = service().open_session(student(code), second);
  EXPECT_TRUE(second->wait_for_output("ANEL PRONTO"));
  for (int i = 0; i < 200 && !channel->closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(channel->closed());
  ASSERT_FALSE(channel->texts().empty());
  EXPECT_EQ(nlohmann::json::parse(channel->texts().back()).value("tipo", ""), "assumida");
  EXPECT_EQ(service().live_sessions(), 1u);
  second_link->closed();
}

TEST_F(SalaServiceTest, AFrameOfTheWrongTypeIsIgnoredAndTheKeysStillReachTheRing) {
  auto channel = std::make_shared<RecordingChannel>();
  std::shared_ptr<StudentLink> link = service().open_session(student(code_of("ana9a")), channel);
  ASSERT_TRUE(channel->wait_for_output("ANEL PRONTO"));
  for (const char* frame :
       {R"({"tipo":5})", R"({"tipo":null})", R"({"tipo":["pausa"]})", R"({"tipo":{}})", "[1]", "{", "", "\xff"}) {
    EXPECT_NO_THROW(link->text(frame)) << frame;
  }
  link->binary("chegou-depois\r");
  EXPECT_TRUE(channel->wait_for_output("chegou-depois"));
  // The page's own flow control still works after them.
  link->text(R"({"tipo":"pausa"})");
  link->text(R"({"tipo":"retoma"})");
  link->binary("e-mais\r");
  EXPECT_TRUE(channel->wait_for_output("e-mais"));
  EXPECT_FALSE(channel->closed());
  link->closed();
}

// A page that sends the control keys anyway: the ring is neither stopped
// nor frozen by them, and its keys go on.
TEST_F(SalaServiceTest, ControlKeysFromThePageNeverReachTheRing) {
  auto channel = std::make_shared<RecordingChannel>();
  std::shared_ptr<StudentLink> link = service().open_session(student(code_of("ana9a")), channel);
  ASSERT_TRUE(channel->wait_for_output("ANEL PRONTO"));
  link->binary("\x13");  // Ctrl+S first: it would freeze what follows
  link->binary("\x03\x1c\x1a\x11");
  link->binary("ainda-aqui\r");
  EXPECT_TRUE(channel->wait_for_output("ainda-aqui"));
  EXPECT_FALSE(channel->closed());
  EXPECT_EQ(service().live_sessions(), 1u);
  link->closed();
}

std::string from_base64(const std::string& text) {
  static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<unsigned>(kDigits.find(c));
    if ((count += 6) >= 8) out += static_cast<char>((bits >> (count -= 8)) & 0xff);
  }
  return out;
}

// A page that polls: the code opens it with the screen so far, each poll
// gives what follows its offset, the keys go by POST; an offset that fell
// behind a cut of the ring's buffer gets the screen again from a reset.
TEST_F(SalaServiceTest, APageThatPollsGetsTheRingsOutputFromItsOffset) {
  // A ring that takes a new screen for each line it reads.
  const fs::path screens = fs::path(dir.path()) / "telas.sh";
  std::ofstream(screens) << "#!/bin/sh\nprintf 'ANEL PRONTO\\n'\n"
                            "while read l; do printf '\\033[?1049hTELA %s\\n' \"$l\"; done\n";
  fs::permissions(screens, fs::perms::owner_all);
  settings.lab.launcher = screens;
  const nlohmann::json opened =
      nlohmann::json::parse(service().open_poll(post("/sessao/abrir", "codigo=" + code_of("ana9a"), "")).body);
  const std::string id = opened.value("sessao", "");
  ASSERT_EQ(id.size(), 64u) << opened;
  auto poll = [&](std::uint64_t from) {
    std::promise<SalaResponse> answered;
    service().poll(get("/sessao/saida?sessao=" + id + "&desde=" + std::to_string(from)),
                   [&](SalaResponse r) { answered.set_value(std::move(r)); });
    const SalaResponse r = answered.get_future().get();
    EXPECT_EQ(r.status, 200);
    return nlohmann::json::parse(r.body);
  };
  // Polls from each answer's offset until `text` came.
  std::uint64_t at = opened["ate"];
  std::string seen = from_base64(opened["dados"]);
  auto poll_until = [&](const std::string& text) {
    for (int i = 0; i < 50 && seen.find(text) == std::string::npos; ++i) {
      const nlohmann::json a = poll(at);
      seen += from_base64(a["dados"]);
      EXPECT_GE(a["ate"].get<std::uint64_t>(), at);
      at = a["ate"];
    }
    return seen.find(text) != std::string::npos;
  };
  ASSERT_TRUE(poll_until("ANEL PRONTO"));
  EXPECT_EQ(at, seen.size()) << "offsets count every byte the ring wrote";
  EXPECT_EQ(service().poll_keys(post("/sessao/teclas?sessao=" + id, "um\r", "")).status, 204);
  ASSERT_TRUE(poll_until("TELA um"));

  // From before the new screen, which the buffer cut: the screen again.
  const nlohmann::json again = poll(0);
  EXPECT_EQ(again["ate"], at);
  EXPECT_EQ(from_base64(again["dados"])
                .rfind("\x1b"
                       "c\x1b[?1049hTELA um",
                       0),
            0u)
      << again;
  EXPECT_EQ(from_base64(poll(at + 100)["dados"])
                .rfind("\x1b"
                       "c",
                       0),
            0u)
      << "an offset it cannot have";
  // From within what was kept: what follows it, as it was.
  EXPECT_EQ(from_base64(poll(at - 3)["dados"]), seen.substr(seen.size() - 3));

  // Another page's requests, and a poll the server does not know.
  SalaRequest foreign = post("/sessao/teclas?sessao=" + id, "x", "");
  foreign.origin = "http://mal.example";
  EXPECT_EQ(service().poll_keys(foreign).status, 403);
  foreign.target = "/sessao/abrir";
  foreign.body = "codigo=" + code_of("beto9a");
  EXPECT_EQ(service().open_poll(foreign).status, 403);
  EXPECT_EQ(service().poll_keys(post("/sessao/teclas?sessao=outra", "x", "")).status, 404);
  const nlohmann::json wrong =
      nlohmann::json::parse(service().open_poll(post("/sessao/abrir", "codigo=ERRADO22", "")).body);
  EXPECT_FALSE(wrong.contains("sessao"));
  EXPECT_EQ(wrong["mensagens"][0].value("motivo", ""), "codigo");
  EXPECT_EQ(service().live_sessions(), 1u);
}

TEST_F(SalaServiceTest, TheCounsellorEndsASessionAndTheStudentIsToldSo) {
  const std::string code = code_of("beto9a");
  auto channel = std::make_shared<RecordingChannel>();
  std::shared_ptr<StudentLink> link = service().open_session(student(code), channel);
  ASSERT_TRUE(channel->wait_for_output("ANEL PRONTO"));
  const std::string cookie = counsellor_cookie();
  SalaRequest states = get("/professor/estado.json");
  states.cookie = cookie;
  const nlohmann::json before = nlohmann::json::parse(service().handle(states)->body);
  EXPECT_EQ(before[1].value("aluno", ""), "beto9a");
  EXPECT_TRUE(before[1].value("ao_vivo", false));

  const SalaResponse ended = *service().handle(post("/professor/encerrar", "aluno=beto9a", cookie));
  EXPECT_EQ(ended.status, 303);
  for (int i = 0; i < 300 && !channel->closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(channel->closed());
  ASSERT_FALSE(channel->texts().empty());
  const nlohmann::json last = nlohmann::json::parse(channel->texts().back());
  EXPECT_EQ(last.value("tipo", ""), "fim");
  EXPECT_EQ(last.value("como", ""), "professor");
  EXPECT_EQ(service().live_sessions(), 0u);
  const nlohmann::json after = nlohmann::json::parse(service().handle(states)->body);
  EXPECT_FALSE(after[1].value("ao_vivo", true));
  EXPECT_EQ(after[1].value("final", ""), "encerrada pelo professor");
  link->closed();
}

}  // namespace

TEST_F(SalaServiceTest, TheRosterOffersTheAccessibleFormFirstAndTheTerminalStaysReachable) {
  std::ofstream(dir.file("alunos.csv")) << "arquivo;nome;turma;acessivel\r\nana9a;Ana Souza;9A;sim\r\n"
                                           "beto9a;Beto Lima;9A;não\r\ncarla9b;Carla Dias;9B;\r\n";
  const std::map<std::string, std::string> code{
      {"ana9a", code_of("ana9a")}, {"beto9a", code_of("beto9a")}, {"carla9b", code_of("carla9b")}};
  const struct {
    const char* student;
    const char* query;
    bool offered;
    std::size_t live_after;
  } cases[] = {
      {"ana9a", "", true, 0},                   // sim: the form first, no ring
      {"beto9a", "", false, 1},                 // não
      {"carla9b", "", false, 2},                // nothing said
      {"ana9a", "&versao=terminal", false, 3},  // the student chose the terminal
      {"ana9a", "", false, 3},                  // a ring runs: the tab returns to it
  };
  std::vector<std::shared_ptr<StudentLink>> links;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.student) + c.query);
    auto channel = std::make_shared<RecordingChannel>();
    SalaRequest request = student(code.at(c.student));
    request.target += c.query;
    links.push_back(service().open_session(request, channel));
    if (c.offered) {
      ASSERT_EQ(channel->texts().size(), 1u);
      EXPECT_EQ(nlohmann::json::parse(channel->texts()[0]).value("tipo", ""), "acessivel");
      EXPECT_TRUE(channel->closed());
      EXPECT_FALSE(fs::exists(marker));
    } else {
      EXPECT_TRUE(channel->wait_for_output("ANEL PRONTO"));
    }
    EXPECT_EQ(service().live_sessions(), c.live_after);
  }
  for (const auto& link : links) link->closed();
}

// The letter of a test taken in the form: the student's own cookie reaches
// it once the test is archived; another student's cookie, a made-up one or
// none reaches nothing of it.
TEST_F(SalaServiceTest, TheFamilysLetterReachesOnlyTheStudentWhoseTestItIs) {
  const auto enter = [&](const std::string& who) {
    const SalaResponse r = *service().handle(post("/acessivel/entrar", "codigo=" + code_of(who), ""));
    EXPECT_EQ(r.status, 303) << who;
    const std::string set = header(r, "Set-Cookie");
    return set.substr(0, set.find(';'));
  };
  const std::string ana = enter("ana9a"), beto = enter("beto9a");
  const auto get_with = [&](const std::string& target, const std::string& cookie) {
    SalaRequest r = get(target);
    r.cookie = cookie;
    return *service().handle(r);
  };
  EXPECT_THAT(get_with("/acessivel/carta", ana).body, Not(HasSubstr("O teste vocacional de")))
      << "no letter before the archive exists";
  for (int position = 0; position < 214; ++position) {
    std::string value;
    if (position >= 1 && position <= 30) value = "S";
    if (position == 31) value = "F";
    if (position == 32) value = "D";
    if (position >= 33 && position <= 212) value = position - 32 == 143 ? "2" : "7";
    const SalaResponse r = *service().handle(
        post("/acessivel", "passo=" + std::to_string(position) + (value.empty() ? "" : "&x=" + value), ana));
    ASSERT_EQ(r.status, 303) << position;
  }
  ASSERT_TRUE(fs::exists(dir.file("ana9a.krk")));
  EXPECT_THAT(get_with("/acessivel", ana).body, HasSubstr("<a href=\"/acessivel/carta\">Carta para a família</a>"));

  const SalaResponse letter = get_with("/acessivel/carta", ana);
  EXPECT_EQ(letter.status, 200);
  EXPECT_THAT(letter.body, HasSubstr("<h1>O teste vocacional de Ana Souza</h1>"));
  EXPECT_THAT(letter.body, HasSubstr("href=\"/acessivel/carta.pdf\""));
  EXPECT_EQ(header(letter, "Cache-Control"), "no-store");
  const SalaResponse pdf = get_with("/acessivel/carta.pdf", ana);
  EXPECT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.content_type, "application/pdf");
  EXPECT_EQ(pdf.body.rfind("%PDF-", 0), 0u);
  EXPECT_THAT(header(pdf, "Content-Disposition"), HasSubstr("attachment"));

  for (const std::string& other : {beto, std::string("acessivel=") + std::string(64, 'a'), std::string()}) {
    SCOPED_TRACE(other);
    for (const char* target : {"/acessivel/carta", "/acessivel/carta.pdf"}) {
      const SalaResponse r = get_with(target, other);
      EXPECT_THAT(r.body, Not(HasSubstr("Ana"))) << target;
      EXPECT_NE(r.content_type, "application/pdf") << target;
    }
  }
  EXPECT_EQ(get_with("/acessivel/carta", "").status, 303);
  EXPECT_EQ(header(get_with("/acessivel/carta", ""), "Location"), "/acessivel/entrar");
}
