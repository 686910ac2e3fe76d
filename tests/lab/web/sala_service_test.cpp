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
#include "web/server.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::lab;
using namespace voctest::form;
using namespace voctest;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string header(const web::Response& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "";
}

// A request's header set, replacing one of that name; "" removes it.
void set(web::Request& r, const std::string& name, const std::string& value) {
  std::erase_if(r.headers, [&](const auto& h) { return h.first == name; });
  if (!value.empty()) r.headers.emplace_back(name, value);
}

// The request for `target`, as the server reads it.
web::Request aimed(web::Request r, const std::string& target) {
  r.target = target;
  const std::size_t q = target.find('?');
  r.path = target.substr(0, q);
  r.query = q == std::string::npos ? "" : target.substr(q + 1);
  return r;
}

// A channel that keeps what the service sends it.
class RecordingChannel : public StudentChannel {
 public:
  void send_binary(std::string bytes) override {
    std::lock_guard lock(mutex_);
    // Output is joined into one string, so a text that arrives split over two sends, such as "ANEL
    // PR" and "ONTO", is still found.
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
  // Searches everything received since the channel was made, so text that came before the call
  // counts at once. Each send wakes the wait for another look, and after 20 seconds without the
  // text the result is false. The predicate reads binary_ under the lock that the senders also
  // take.
  bool wait_for_output(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return binary_.find(text) != std::string::npos; });
  }
  std::vector<std::string> texts() {
    // Returns a copy made under the lock, so a test can read it while the service goes on sending
    // from another thread.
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
    // The marker is written before the banner, so a test that has seen ANEL PRONTO can count on
    // the file being there. The exec turns the shell into cat, which sends back the keys it
    // receives and keeps the session running until it is ended.
    std::ofstream(launcher) << "#!/bin/sh\necho sim > '" << marker.string() << "'\necho ANEL PRONTO\nexec cat\n";
    // The owner needs execute permission, which a file made by ofstream lacks, for the script to
    // be run directly.
    fs::permissions(launcher, fs::perms::owner_all);
    settings.lab.class_dir = dir.path();
    settings.lab.launcher = launcher;
  }

  SalaService& service() {
    if (!service_) {
      service_ = std::make_unique<SalaService>(settings);
      service_->set_students_address("http://127.0.0.1:8851/");
      server_ = std::make_unique<web::Server>();
      service_->routes(*server_);
    }
    return *service_;
  }

  // The answer the lab's routes give, with every header.
  web::Response serve(const web::Request& request) {
    service();
    return server_->serve(request);
  }

  web::Request get(const std::string& target) {
    web::Request r;
    r.method = "GET";
    r.headers = {{"Host", "127.0.0.1:8851"}};
    r.remote_address = "127.0.0.1";
    return aimed(r, target);
  }

  web::Request post(const std::string& target, const std::string& body, const std::string& cookie) {
    web::Request r = get(target);
    r.method = "POST";
    r.body = body;
    set(r, "Cookie", cookie);
    set(r, "Origin", "http://127.0.0.1:8851");
    return r;
  }

  // The cookie the key buys at the first visit.
  std::string counsellor_cookie() {
    const web::Response r = serve(get("/professor?chave=" + service().access().key()));
    const std::string set = header(r, "Set-Cookie");
    return set.substr(0, set.find(';'));
  }

  // One browser's cookie: the student's token it was given.
  struct Browser {
    std::string cookie;
  };

  // The code posted at /entrar by `browser`, which keeps the token it gets.
  web::Response enter(Browser& by, const std::string& code, const std::string& path = "/entrar") {
    const web::Response r = serve(post(path, "codigo=" + code, by.cookie));
    const std::string set = header(r, "Set-Cookie");
    if (!set.empty()) by.cookie = set.substr(0, set.find(';'));
    return r;
  }

  // The WebSocket's request of `browser`, which carries its token.
  web::Request session(const Browser& by, const std::string& origin = "http://127.0.0.1:8851") {
    web::Request r = get("/sessao");
    set(r, "Origin", origin);
    set(r, "Cookie", by.cookie);
    return r;
  }

  // The student's page of this test's browser: the code in, then the session.
  web::Request student(const std::string& code, const std::string& origin = "http://127.0.0.1:8851") {
    enter(browser, code);
    return session(browser, origin);
  }
  Browser browser;

  // Writes to the class folder through a CodeBook of its own, not through the service. Each call
  // renews the student's code, so a test that needs the code more than once keeps the returned
  // string instead of calling again.
  std::string code_of(const std::string& who) {
    lab::CodeBook book(dir.path());
    return book.renew({who}).at(0).code;
  }

  SalaSettings settings;
  std::unique_ptr<SalaService> service_;
  std::unique_ptr<web::Server> server_;
};

TEST_F(SalaServiceTest, TheCounsellorsPageWantsItsKeyAndTradesItForACookie) {
  const web::Response none = serve(get("/professor"));
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(serve(get("/professor?chave=errada")).status, 403);
  const std::string key = service().access().key();
  EXPECT_GE(key.size(), 32u);  // at least 128 bits in hex
  EXPECT_EQ(serve(get("/professor?chave=" + key.substr(0, key.size() - 1) + "x")).status, 403);

  const web::Response visit = serve(get("/professor?chave=" + key));
  EXPECT_EQ(visit.status, 303);
  EXPECT_EQ(header(visit, "Location"), "/professor");  // the key leaves the address bar
  const std::string set = header(visit, "Set-Cookie");
  EXPECT_THAT(set, HasSubstr("HttpOnly"));
  EXPECT_THAT(set, HasSubstr("SameSite=Strict"));
  EXPECT_THAT(set, Not(HasSubstr(key)));

  web::Request with_cookie = get("/professor");
  ::set(with_cookie, "Cookie", "outro=1; " + set.substr(0, set.find(';')));
  const web::Response page = serve(with_cookie);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(header(page, "Cache-Control"), "no-store");
  EXPECT_THAT(page.body, HasSubstr("Ana Souza"));
  EXPECT_THAT(page.body, HasSubstr("Carla &lt;b&gt;Dias&lt;/b&gt;"));
  EXPECT_THAT(page.body, HasSubstr("não começou"));

  ::set(with_cookie, "Cookie", "sala_professor=" + std::string(64, 'a'));
  EXPECT_EQ(serve(with_cookie).status, 403);
}

TEST_F(SalaServiceTest, TheCounsellorsPageStaysOnThisMachineUnlessAllowed) {
  const std::string key = service().access().key();
  web::Request far = get("/professor?chave=" + key);
  far.remote_address = "192.168.0.23";
  EXPECT_EQ(serve(far).status, 403);
  const std::string cookie = counsellor_cookie();
  web::Request far_page = get("/professor");
  ::set(far_page, "Cookie", cookie);
  far_page.remote_address = "192.168.0.23";
  EXPECT_EQ(serve(far_page).status, 403);
  web::Request panel = far_page;
  panel = aimed(panel, "/painel/");
  EXPECT_EQ(serve(panel).status, 403);

  service_.reset();
  settings.counsellor_on_network = true;
  far = aimed(far, "/professor?chave=" + service().access().key());
  EXPECT_EQ(serve(far).status, 303);
}

// The panel's pages are the lab's own routes under /painel/, every link
// leading there, for the counsellor alone.
TEST_F(SalaServiceTest, ThePanelsPagesStandUnderPainel) {
  web::Request asked = get("/painel/");
  EXPECT_EQ(serve(asked).status, 403);
  ::set(asked, "Cookie", counsellor_cookie());
  const web::Response index = serve(asked);
  ASSERT_EQ(index.status, 200);
  EXPECT_THAT(index.body, HasSubstr("<link rel=\"stylesheet\" href=\"/painel/painel.css\">"));
  EXPECT_THAT(index.body, HasSubstr("<nav><a href=\"/painel/\">Testes arquivados</a></nav>"));
  EXPECT_THAT(index.body, HasSubstr("href=\"/painel/profissao/\""));
  EXPECT_THAT(index.body, HasSubstr("href=\"/painel/grupo.pdf\""));
  EXPECT_THAT(index.body, Not(HasSubstr("href=\"/\"")));
  EXPECT_EQ(header(index, "Cache-Control"), "no-store");
  EXPECT_EQ(header(index, "Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'");

  const web::Response bare = serve(aimed(asked, "/painel"));
  EXPECT_EQ(bare.status, 303);
  EXPECT_EQ(header(bare, "Location"), "/painel/");
  const web::Response script = serve(aimed(asked, "/painel/painel.js"));
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(header(script, "Content-Type"), "text/javascript; charset=utf-8");
  const web::Response none = serve(aimed(asked, "/painel/nada"));
  EXPECT_EQ(none.status, 404);
  EXPECT_THAT(none.body, HasSubstr("<a href=\"/painel/\">Voltar à lista dos testes arquivados</a>"));
  EXPECT_EQ(serve(aimed(asked, "/painel/aluno/ninguem")).status, 404);
}

TEST_F(SalaServiceTest, ActionsNeedTheCookieAndAPostFromThisPage) {
  const std::string cookie = counsellor_cookie();
  web::Request foreign = post("/professor/codigos", "formato=csv", cookie);
  ::set(foreign, "Origin", "http://mal.example");
  EXPECT_EQ(serve(foreign).status, 403);
  web::Request no_origin = post("/professor/codigos", "formato=csv", cookie);
  ::set(no_origin, "Origin", "");
  EXPECT_EQ(serve(no_origin).status, 403);
  EXPECT_EQ(serve(post("/professor/codigos", "formato=csv", "")).status, 403);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / ".tarvelin" / "codigos.json") &&
               lab::CodeBook(dir.path()).has_code("ana9a"));

  const web::Response made = serve(post("/professor/codigos", "formato=csv", cookie));
  ASSERT_EQ(made.status, 200);
  EXPECT_EQ(header(made, "Content-Type"), "text/csv; charset=utf-8");
  EXPECT_THAT(made.body, HasSubstr("arquivo;nome;turma;codigo\r\nana9a;Ana Souza;9A;"));
  EXPECT_EQ(std::count(made.body.begin(), made.body.end(), '\n'), 4);
  // A second time there is nothing missing; a reprint renews one code.
  EXPECT_EQ(serve(post("/professor/codigos", "formato=csv", cookie)).body, "arquivo;nome;turma;codigo\r\n");
  // The sheet that went out with names and codes is logged once; the empty one is not.
  const std::string log = read_bytes((fs::path(dir.path()) / ".tarvelin" / "saidas.jsonl").string());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_THAT(log, HasSubstr("\"subcomando\":\"sala codigos\""));
  const std::size_t at = made.body.find("beto9a");
  const std::string old_line = made.body.substr(at, made.body.find("\r\n", at) - at);
  const std::string old_code = old_line.substr(old_line.rfind(';') + 1, 8);
  const web::Response renewed = serve(post("/professor/reimprimir", "aluno=beto9a", cookie));
  EXPECT_THAT(renewed.body, HasSubstr("Beto Lima"));
  EXPECT_THAT(renewed.body, Not(HasSubstr(old_code.substr(0, 4) + " " + old_code.substr(4))));
  lab::CodeBook book(dir.path());
  EXPECT_FALSE(book.verify(old_code).has_value());
}

TEST_F(SalaServiceTest, PagesCarryTheirPolicyAndTheTerminalIsBuiltIn) {
  const web::Response page = serve(get("/"));
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<html lang=\"pt-BR\">"));
  EXPECT_THAT(header(page, "Content-Security-Policy"), HasSubstr("script-src 'self';"));
  const web::Response xterm = serve(get("/xterm.js"));
  EXPECT_EQ(header(xterm, "Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_GT(xterm.body.size(), 100000u);
  EXPECT_THAT(xterm.body, HasSubstr("Terminal"));
  web::Request head = get("/xterm.css");
  head.method = "HEAD";
  EXPECT_TRUE(serve(head).body.empty());
  EXPECT_EQ(serve(get("/../alunos.csv")).status, 404);
  EXPECT_EQ(serve(get("/alunos.csv")).status, 404);
}

TEST_F(SalaServiceTest, NoProcessStartsWithoutTheRightCodeFromThisPage) {
  code_of("ana9a");
  struct Case {
    const char* what;
    web::Request request;
    int refusal;
  };
  const std::vector<Case> cases{
      {"no code", student(""), 400},
      {"foreign origin", student("ABCDEFGH", "http://mal.example"), 403},
      {"no origin", student("ABCDEFGH", ""), 403},
  };
  for (const Case& c : cases) EXPECT_EQ(service().upgrade_refusal(c.request), c.refusal) << c.what;

  for (const std::string wrong : {"ABCDEFGH", "22222222", "x"}) {
    Browser other;
    const web::Response r = enter(other, wrong);
    EXPECT_EQ(r.status, 422) << wrong;
    EXPECT_EQ(nlohmann::json::parse(r.body).value("motivo", ""), "codigo") << wrong;
    EXPECT_EQ(header(r, "Set-Cookie"), "") << wrong;
  }
  // A made-up token opens nothing, and says so.
  for (const std::string& token : {"sala_aluno=" + std::string(64, 'a'), std::string("sala_aluno=")}) {
    auto channel = std::make_shared<RecordingChannel>();
    service().open_session(session(Browser{token}), channel);
    ASSERT_EQ(channel->texts().size(), 1u) << token;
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
  // Control messages travel as JSON text and keys as binary. Pausing and resuming before typing
  // shows that output flows again afterwards, since the echo would otherwise not arrive.
  link->text(R"({"tipo":"pausa"})");
  link->text(R"({"tipo":"retoma"})");
  link->binary("eco-das-teclas\r");
  EXPECT_TRUE(channel->wait_for_output("eco-das-teclas"));

  // A second tab with the same code takes over; the first is told so.
  auto second = std::make_shared<RecordingChannel>();
  std::shared_ptr<StudentLink> second_link = service().open_session(student(code), second);
  // This channel starts empty, so the banner has to reach it too and can't be left over from the
  // first tab.
  EXPECT_TRUE(second->wait_for_output("ANEL PRONTO"));
  // The first channel may be closed from another thread, so it is polled every 10 ms for up to 200
  // rounds, about two seconds, and the check after the loop decides.
  for (int i = 0; i < 200 && !channel->closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(channel->closed());
  ASSERT_FALSE(channel->texts().empty());
  EXPECT_EQ(nlohmann::json::parse(channel->texts().back()).value("tipo", ""), "assumida");
  // Taking over must not add a session: two tabs with one code still count as one.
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

// A page that polls: its token opens it with the screen so far, each poll
// gives what follows its offset, the keys go by POST; an offset that fell
// behind a cut of the ring's buffer gets the screen again from a reset.
TEST_F(SalaServiceTest, APageThatPollsGetsTheRingsOutputFromItsOffset) {
  // A ring that takes a new screen for each line it reads.
  const fs::path screens = fs::path(dir.path()) / "telas.sh";
  std::ofstream(screens) << "#!/bin/sh\nprintf 'ANEL PRONTO\\n'\n"
                            "while read l; do printf '\\033[?1049hTELA %s\\n' \"$l\"; done\n";
  fs::permissions(screens, fs::perms::owner_all);
  settings.lab.launcher = screens;
  ASSERT_EQ(enter(browser, code_of("ana9a")).status, 200);
  const nlohmann::json opened =
      nlohmann::json::parse(service().open_poll(post("/sessao/abrir", "", browser.cookie)).body);
  const std::string id = opened.value("sessao", "");
  ASSERT_EQ(id.size(), 64u) << opened;
  auto poll = [&](std::uint64_t from) {
    std::promise<web::Response> answered;
    web::Request asked = get("/sessao/saida?sessao=" + id + "&desde=" + std::to_string(from));
    ::set(asked, "Cookie", browser.cookie);
    service().poll(asked, [&](web::Response r) { answered.set_value(std::move(r)); });
    const web::Response r = answered.get_future().get();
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
  EXPECT_EQ(service().poll_keys(post("/sessao/teclas?sessao=" + id, "um\r", browser.cookie)).status, 204);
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

  // Another page's requests, another browser's, and a poll the server does not know.
  web::Request foreign = post("/sessao/teclas?sessao=" + id, "x", browser.cookie);
  ::set(foreign, "Origin", "http://mal.example");
  EXPECT_EQ(service().poll_keys(foreign).status, 403);
  foreign = aimed(foreign, "/sessao/abrir");
  EXPECT_EQ(service().open_poll(foreign).status, 403);
  EXPECT_EQ(service().poll_keys(post("/sessao/teclas?sessao=" + id, "x", "")).status, 404);
  Browser other;
  ASSERT_EQ(enter(other, code_of("beto9a")).status, 200);
  EXPECT_EQ(service().poll_keys(post("/sessao/teclas?sessao=" + id, "x", other.cookie)).status, 404);
  EXPECT_EQ(service().poll_keys(post("/sessao/teclas?sessao=outra", "x", browser.cookie)).status, 404);
  const nlohmann::json wrong = nlohmann::json::parse(service().open_poll(post("/sessao/abrir", "", "")).body);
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
  web::Request states = get("/professor/estado.json");
  ::set(states, "Cookie", cookie);
  const nlohmann::json before = nlohmann::json::parse(serve(states).body);
  EXPECT_EQ(before[1].value("aluno", ""), "beto9a");
  EXPECT_TRUE(before[1].value("ao_vivo", false));

  const web::Response ended = serve(post("/professor/encerrar", "aluno=beto9a", cookie));
  EXPECT_EQ(ended.status, 303);
  for (int i = 0; i < 300 && !channel->closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(channel->closed());
  ASSERT_FALSE(channel->texts().empty());
  const nlohmann::json last = nlohmann::json::parse(channel->texts().back());
  EXPECT_EQ(last.value("tipo", ""), "fim");
  EXPECT_EQ(last.value("como", ""), "professor");
  EXPECT_EQ(service().live_sessions(), 0u);
  const nlohmann::json after = nlohmann::json::parse(serve(states).body);
  EXPECT_FALSE(after[1].value("ao_vivo", true));
  EXPECT_EQ(after[1].value("final", ""), "encerrada pelo professor");
  link->closed();
}

// The code goes once, in a post, for a token that only this browser's
// cookie carries; the session and its reconnects take the token.
TEST_F(SalaServiceTest, TheCodeIsExchangedOnceForAnHttpOnlyToken) {
  const std::string code = code_of("ana9a");
  const web::Response r = enter(browser, code);
  ASSERT_EQ(r.status, 200);
  const std::string set = header(r, "Set-Cookie");
  EXPECT_THAT(set, HasSubstr("; Path=/; HttpOnly; SameSite=Strict"));
  EXPECT_THAT(set, Not(HasSubstr(code)));
  EXPECT_EQ(browser.cookie.size(), std::string("sala_aluno=").size() + 64);
  EXPECT_EQ(service().upgrade_refusal(session(browser)), 0);
  EXPECT_EQ(service().upgrade_refusal(session(Browser{})), 400);
  EXPECT_EQ(service().upgrade_refusal(session(browser, "http://mal.example")), 403);
  // A post from another page gets no token.
  Browser foreign;
  web::Request from_elsewhere = post("/entrar", "codigo=" + code, "");
  ::set(from_elsewhere, "Origin", "http://mal.example");
  EXPECT_EQ(serve(from_elsewhere).status, 403);
  EXPECT_EQ(serve(get("/entrar")).status, 404);  // a post alone

  auto channel = std::make_shared<RecordingChannel>();
  auto link = service().open_session(session(browser), channel);
  ASSERT_TRUE(channel->wait_for_output("ANEL PRONTO"));
  link->closed();
  // The page reconnects with its cookie alone.
  auto again = std::make_shared<RecordingChannel>();
  auto relinked = service().open_session(session(browser), again);
  EXPECT_TRUE(again->wait_for_output("ANEL PRONTO"));
  EXPECT_EQ(service().live_sessions(), 1u);
  relinked->closed();
}

// Behind one address, wrong codes slow only their own answers: the right
// code right after them is taken at once. Past the lab's bound an attempt
// is put off with its code unchecked, never told that it is wrong.
TEST_F(SalaServiceTest, WrongCodesSlowOnlyTheirAnswersAndARightCodeIsNeverCalledWrong) {
  settings.lab.wrong_codes.burst = 3;
  settings.lab.wrong_codes.per_second = 0.01;
  const std::string code = code_of("ana9a");
  for (const std::string wrong : {"ABCD2345", "ZZZZ2345"}) {
    Browser other;
    const auto before = std::chrono::steady_clock::now();
    const web::Response r = enter(other, wrong);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250)) << "a wrong answer waits";
    EXPECT_EQ(r.status, 422);
  }
  EXPECT_EQ(enter(browser, code).status, 200) << "the class's address is never locked out";
  Browser third;
  EXPECT_EQ(enter(third, "QQQQ2345").status, 422);
  // The bound is reached: even a right code is put off, and not called wrong.
  Browser late;
  const web::Response off = enter(late, code_of("beto9a"));
  EXPECT_EQ(off.status, 429);
  EXPECT_EQ(nlohmann::json::parse(off.body).value("motivo", ""), "espere");
  const web::Response form = enter(late, code_of("beto9a"), "/acessivel/entrar");
  EXPECT_EQ(form.status, 429);
  EXPECT_THAT(form.body, Not(HasSubstr("não confere")));
}

// While the sitting lasts another browser's code is refused in words, and
// the counsellor sees the attempt; the counsellor can free the code, and
// once the sitting is over it opens on any computer.
TEST_F(SalaServiceTest, OneCodeOneBrowserWhileTheSittingLasts) {
  const std::string code = code_of("beto9a");
  auto channel = std::make_shared<RecordingChannel>();
  auto link = service().open_session(student(code), channel);
  ASSERT_TRUE(channel->wait_for_output("ANEL PRONTO"));

  Browser neighbour;
  const web::Response refused = enter(neighbour, code);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(nlohmann::json::parse(refused.body).value("motivo", ""), "em-uso");
  EXPECT_TRUE(neighbour.cookie.empty());
  const web::Response form = enter(neighbour, code, "/acessivel/entrar");
  EXPECT_EQ(form.status, 409);
  EXPECT_THAT(form.body, HasSubstr("em uso em outro computador"));
  // The same browser (another tab) keeps its token.
  const std::string first = browser.cookie;
  EXPECT_EQ(enter(browser, code).status, 200);
  EXPECT_EQ(browser.cookie, first);

  const std::string cookie = counsellor_cookie();
  web::Request states = get("/professor/estado.json");
  ::set(states, "Cookie", cookie);
  const nlohmann::json listed = nlohmann::json::parse(serve(states).body);
  EXPECT_TRUE(listed[1].value("em_uso", false));
  EXPECT_THAT(listed[1].value("codigo", ""), HasSubstr("tem, em uso; 2 tentativas de outro navegador, a última às "));
  web::Request page = get("/professor");
  ::set(page, "Cookie", cookie);
  EXPECT_THAT(serve(page).body, HasSubstr("2 tentativas de outro navegador"));

  // Freed by the counsellor: the neighbour's computer takes the ring over, the first browser's token is void.
  EXPECT_EQ(serve(post("/professor/liberar", "aluno=beto9a", cookie)).status, 303);
  EXPECT_EQ(enter(neighbour, code).status, 200);
  auto moved = std::make_shared<RecordingChannel>();
  auto moved_link = service().open_session(session(neighbour), moved);
  EXPECT_TRUE(moved->wait_for_output("ANEL PRONTO"));
  auto stale = std::make_shared<RecordingChannel>();
  service().open_session(session(browser), stale);
  EXPECT_TRUE(stale->closed());
  ASSERT_EQ(stale->texts().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(stale->texts()[0]).value("motivo", ""), "codigo");

  // Once the sitting is over, the code opens anywhere.
  EXPECT_EQ(serve(post("/professor/encerrar", "aluno=beto9a", cookie)).status, 303);
  for (int i = 0; i < 300 && service().live_sessions() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Browser third;
  EXPECT_EQ(enter(third, code).status, 200);
  moved_link->closed();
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
      {"ana9a", "?versao=terminal", false, 3},  // the student chose the terminal
      {"ana9a", "", false, 3},                  // a ring runs: the tab returns to it
  };
  std::vector<std::shared_ptr<StudentLink>> links;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.student) + c.query);
    auto channel = std::make_shared<RecordingChannel>();
    web::Request request = student(code.at(c.student));
    request = aimed(request, request.target + c.query);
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
  std::map<std::string, std::string> code;
  const auto enter_form = [&](const std::string& who) {
    code[who] = code_of(who);
    Browser b;
    EXPECT_EQ(enter(b, code[who], "/acessivel/entrar").status, 303) << who;
    return b.cookie;
  };
  const std::string ana = enter_form("ana9a"), beto = enter_form("beto9a");
  const auto get_with = [&](const std::string& target, const std::string& cookie) {
    web::Request r = get(target);
    ::set(r, "Cookie", cookie);
    return serve(r);
  };
  EXPECT_THAT(get_with("/acessivel/carta", ana).body, Not(HasSubstr("O teste vocacional de")))
      << "no letter before the archive exists";
  for (int position = 0; position < 214; ++position) {
    std::string value;
    if (position >= 1 && position <= 30) value = "S";
    if (position == 31) value = "F";
    if (position == 32) value = "D";
    if (position >= 33 && position <= 212) value = position - 32 == 143 ? "2" : "7";
    const web::Response r =
        serve(post("/acessivel", "passo=" + std::to_string(position) + (value.empty() ? "" : "&x=" + value), ana));
    ASSERT_EQ(r.status, 303) << position;
  }
  ASSERT_TRUE(fs::exists(dir.file("ana9a.krk")));
  EXPECT_THAT(get_with("/acessivel", ana).body, HasSubstr("<a href=\"/acessivel/carta\">Carta para a família</a>"));

  const web::Response letter = get_with("/acessivel/carta", ana);
  EXPECT_EQ(letter.status, 200);
  EXPECT_THAT(letter.body, HasSubstr("<h1>O teste vocacional de Ana Souza</h1>"));
  EXPECT_THAT(letter.body, HasSubstr("href=\"/acessivel/carta.pdf\""));
  EXPECT_EQ(header(letter, "Cache-Control"), "no-store");
  const web::Response pdf = get_with("/acessivel/carta.pdf", ana);
  EXPECT_EQ(pdf.status, 200);
  EXPECT_EQ(header(pdf, "Content-Type"), "application/pdf");
  EXPECT_EQ(pdf.body.rfind("%PDF-", 0), 0u);
  EXPECT_THAT(header(pdf, "Content-Disposition"), HasSubstr("attachment"));

  // The result and the letter stay with the browser that took the test: the
  // code in another browser is refused until the counsellor frees it.
  Browser other_pc;
  EXPECT_EQ(enter(other_pc, code["ana9a"], "/acessivel/entrar").status, 409);
  for (const std::string& other :
       {beto, std::string("sala_aluno=") + std::string(64, 'a'), std::string(), other_pc.cookie}) {
    SCOPED_TRACE(other);
    for (const char* target : {"/acessivel/carta", "/acessivel/carta.pdf"}) {
      const web::Response r = get_with(target, other);
      EXPECT_THAT(r.body, Not(HasSubstr("Ana"))) << target;
      EXPECT_NE(header(r, "Content-Type"), "application/pdf") << target;
    }
  }
  EXPECT_EQ(get_with("/acessivel/carta", "").status, 303);
  EXPECT_EQ(header(get_with("/acessivel/carta", ""), "Location"), "/acessivel/entrar");
}
