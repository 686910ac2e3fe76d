#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command_output.h"
#include "tests/web/panel/panel_fixture.h"

using namespace voctest::panel;
using namespace voctest::school;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::evaluation;
using namespace voctest::web;

extern char** environ;

namespace {

using nlohmann::json;

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The headless browser of the system, or "" when there is none.
std::string browser_program() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

std::vector<std::string> browser_flags(const std::string& profile) {
  std::vector<std::string> flags{"--headless", "--disable-gpu", "--no-first-run", "--user-data-dir=" + profile};
  if (geteuid() == 0) flags.push_back("--no-sandbox");  // root has no user namespace for the sandbox
  return flags;
}

// The browser driven over its DevTools pipe: it reads commands on fd 3 and
// writes answers and events on fd 4, each a JSON text ended by a NUL.
class DevToolsBrowser {
 public:
  DevToolsBrowser(const std::string& program, const std::string& profile) {
    int commands[2], answers[2];
    if (pipe(commands) != 0 || pipe(answers) != 0) throw std::runtime_error("pipe");
    // Far from 3 and 4, so that dup2 onto them always takes place.
    const int browser_reads = fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
    const int browser_writes = fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
    ::close(commands[0]);
    ::close(answers[1]);
    to_browser_ = commands[1];
    from_browser_ = answers[0];
    fcntl(to_browser_, F_SETFD, FD_CLOEXEC);
    fcntl(from_browser_, F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, browser_reads, 3);
    posix_spawn_file_actions_adddup2(&actions, browser_writes, 4);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{program};
    for (const std::string& f : browser_flags(profile)) args.push_back(f);
    args.push_back("--remote-debugging-pipe");
    args.push_back("about:blank");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(browser_reads);
    ::close(browser_writes);
    if (spawned != 0) throw std::runtime_error("the browser cannot be started");
  }

  ~DevToolsBrowser() {
    try {
      send("Browser.close", json::object(), "");
    } catch (...) {
    }
    ::close(to_browser_);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      pollfd p{from_browser_, POLLIN, 0};
      ::poll(&p, 1, 50);  // the pipe closes when the browser is gone
      char sink[4096];
      if (p.revents) (void)!::read(from_browser_, sink, sizeof sink);
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    ::close(from_browser_);
  }

  json call(const std::string& method, const json& params = json::object(), const std::string& session = "") {
    const int id = send(method, params, session);
    const json answer = wait_for([&](const json& m) { return m.value("id", 0) == id; });
    if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
    return answer["result"];
  }

  // A new tab that has loaded `url`; its session for the calls that follow.
  std::string open(const std::string& url) {
    const std::string target = call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
    const std::string session = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
    call("Page.enable", json::object(), session);
    call("Page.navigate", {{"url", url}}, session);
    wait_for([&](const json& m) {
      return m.value("method", "") == "Page.loadEventFired" && m.value("sessionId", "") == session;
    });
    return session;
  }

  json evaluate(const std::string& session, const std::string& expression, bool await_promise = false) {
    const json r =
        call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", await_promise}},
             session);
    if (r.contains("exceptionDetails")) throw std::runtime_error(expression + ": " + r["exceptionDetails"].dump());
    return r["result"].value("value", json());
  }

 private:
  int send(const std::string& method, const json& params, const std::string& session) {
    json message{{"id", ++next_id_}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    const std::string text = message.dump() + '\0';
    if (::write(to_browser_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("the browser does not listen");
    }
    return next_id_;
  }

  // Reads messages until one matches; those that came earlier stay for later.
  json wait_for(const std::function<bool(const json&)>& wanted) {
    for (auto it = early_.begin(); it != early_.end(); ++it) {
      if (wanted(*it)) {
        json m = *it;
        early_.erase(it);
        return m;
      }
    }
    for (;;) {
      for (auto end = buffer_.find('\0'); end != std::string::npos; end = buffer_.find('\0')) {
        json m = json::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        if (wanted(m)) return m;
        early_.push_back(std::move(m));
      }
      pollfd p{from_browser_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) throw std::runtime_error("the browser does not answer");
      char chunk[65536];
      const ssize_t n = ::read(from_browser_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("the browser ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_browser_ = -1, from_browser_ = -1;
  int next_id_ = 0;
  std::string buffer_;
  std::vector<json> early_;
};

class PanelBrowserTest : public PanelTest {
 protected:
  std::string program = browser_program();
  std::string profile = (std::filesystem::path(temp.path()) / "perfil").string();

  void SetUp() override {
    if (program.empty()) GTEST_SKIP() << "no chromium on this machine";
    PanelTest::SetUp();
  }

  // The page's DOM after its script ran, as the browser prints it.
  std::string dom_of(const std::string& path) const {
    std::string command = "timeout 90 " + program;
    for (const std::string& f : browser_flags(profile)) command += " " + f;
    command += " --virtual-time-budget=5000 --dump-dom " + base_url() + path + " 2>/dev/null";
    int status = -1;
    std::string out = command_output(command, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " ended with " << status;
    return out;
  }
};

TEST_F(PanelBrowserTest, TheIndexAndAStudentsPageShowTheirRowsAndBarsAfterTheScript) {
  put("ana.krk", archive_bytes(4));
  put("bruno.krk", archive_bytes(9, 25, 4, 2));
  put("quebrado.krk", archive_bytes(4).substr(0, 500));

  const std::string index = dom_of("/");
  // The script ran: it marks the page, shows the search box and counts rows.
  EXPECT_TRUE(contains(index, "class=\"com-script\"")) << index.substr(0, 2000);
  EXPECT_TRUE(contains(index, "<span class=\"contagem\">3 de 3</span>"));
  EXPECT_TRUE(contains(index, "<button type=\"button\""));
  EXPECT_TRUE(contains(index, ">ana</a>"));
  EXPECT_TRUE(contains(index, ">bruno</a>"));
  EXPECT_TRUE(contains(index, "<tr class=\"danificado\">"));
  EXPECT_GE(count_of(index, "class=\"barra\""), 10 + 1);  // grades 0..9 and one profession at least

  const std::string student = dom_of("/aluno/bruno");
  EXPECT_TRUE(contains(student, "class=\"com-script\""));
  EXPECT_EQ(count_of(student, "<rect class=\"barra\""), 20);
  EXPECT_TRUE(contains(student, "<span class=\"contagem\">25 de 25</span>"));
  EXPECT_TRUE(contains(student, "<h1>bruno</h1>"));
}

TEST_F(PanelBrowserTest, ColumnsSortAndTheSearchBoxFiltersAsOneTypes) {
  put("aluno10.krk", archive_bytes(4, 30, 6, 1, 1200));
  put("aluno2.krk", archive_bytes(4, 30, 6, 2, 700));
  put("Ângela.krk", archive_bytes(4, 30, 6, 2, 1500));
  put("bruno.krk", archive_bytes(4, 30, 6, 1, 900));
  put("quebrado.krk", archive_bytes(4).substr(0, 500));

  DevToolsBrowser browser(program, profile);
  const std::string tab = browser.open(base_url() + "/");
  const std::string shown_names =
      "Array.from(document.querySelectorAll('#arquivos tbody tr')).filter(r => !r.hidden).map(r => "
      "r.cells[0].textContent)";
  const auto click = [&](int column) {
    browser.evaluate(tab,
                     "document.querySelectorAll('#arquivos thead th button')[" + std::to_string(column) + "].click()");
  };
  const auto type = [&](const std::string& text) {
    browser.evaluate(tab, "{ const i = document.querySelector('p.busca input'); i.value = " + json(text).dump() +
                              "; i.dispatchEvent(new Event('input')); }");
  };
  using Names = std::vector<std::string>;

  click(7);  // Sucesso (%): the damaged file has none, so it comes first
  EXPECT_EQ(browser.evaluate(tab, shown_names).get<Names>(),
            (Names{"quebrado", "aluno2", "bruno", "aluno10", "Ângela"}));
  click(7);
  EXPECT_EQ(browser.evaluate(tab, shown_names).get<Names>(),
            (Names{"Ângela", "aluno10", "bruno", "aluno2", "quebrado"}));
  click(0);  // Nome: as people sort names, accents aside
  EXPECT_EQ(browser.evaluate(tab, shown_names).get<Names>(),
            (Names{"aluno2", "aluno10", "Ângela", "bruno", "quebrado"}));

  type("angela");
  EXPECT_EQ(browser.evaluate(tab, shown_names).get<Names>(), (Names{"Ângela"}));
  type("FEM");
  EXPECT_EQ(browser.evaluate(tab, shown_names).get<Names>(), (Names{"aluno2", "Ângela"}));
  EXPECT_EQ(browser.evaluate(tab, "document.querySelector('.contagem').textContent").get<std::string>(), "2 de 5");
  type("");
  EXPECT_EQ(browser.evaluate(tab, shown_names).get<Names>().size(), 5u);
}

// Two rows a page: the five archives are on three pages, and sorting or
// searching asks the server, which acts on all five.
class PagedPanelBrowserTest : public PanelBrowserTest {
 protected:
  PanelSettings settings() const override {
    PanelSettings s;
    s.index_rows = 2;
    return s;
  }

  // Polls the page until `expression` gives `wanted`; what it last gave.
  static json settles(DevToolsBrowser& browser, const std::string& tab, const std::string& expression,
                      const json& wanted) {
    json got;
    for (int i = 0; i < 500; ++i) {
      got = browser.evaluate(tab, expression);
      if (got == wanted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  }
};

TEST_F(PagedPanelBrowserTest, ALongTableIsSortedAndSearchedOverTheWholeSet) {
  put("aluno10.krk", archive_bytes(4, 30, 6, 1, 1200));
  put("aluno2.krk", archive_bytes(4, 30, 6, 2, 700));
  put("Ângela.krk", archive_bytes(4, 30, 6, 2, 1500));
  put("bruno.krk", archive_bytes(4, 30, 6, 1, 900));
  put("quebrado.krk", archive_bytes(4).substr(0, 500));

  DevToolsBrowser browser(program, profile);
  const std::string tab = browser.open(base_url() + "/");
  const std::string shown =
      "[Array.from(document.querySelectorAll('#arquivos tbody tr')).filter(r => !r.hidden).map(r => "
      "r.cells[0].textContent),"
      " document.querySelector('.contagem').textContent]";
  const auto click = [&](int column) {
    browser.evaluate(tab,
                     "document.querySelectorAll('#arquivos thead th button')[" + std::to_string(column) + "].click()");
  };
  const auto type = [&](const std::string& text) {
    browser.evaluate(tab, "{ const i = document.querySelector('p.busca input'); i.value = " + json(text).dump() +
                              "; i.dispatchEvent(new Event('input')); }");
  };
  using Names = std::vector<std::string>;
  // The rows shown and the count, once the server's answer is in.
  const auto shows = [&](const Names& names, const char* count) -> ::testing::AssertionResult {
    const json wanted = json::array({names, count});
    const json got = settles(browser, tab, shown, wanted);
    if (got == wanted) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page shows " << got.dump();
  };

  EXPECT_TRUE(shows({"aluno2", "aluno10"}, "5 de 5"));
  click(7);  // Sucesso (%), over all five: the damaged file first
  EXPECT_TRUE(shows({"quebrado", "aluno2"}, "5 de 5"));
  click(7);
  EXPECT_TRUE(shows({"Ângela", "aluno10"}, "5 de 5"));
  type("FEM");  // in the order chosen, from the whole set
  EXPECT_TRUE(shows({"Ângela", "aluno2"}, "2 de 5"));
  EXPECT_EQ(browser.evaluate(tab, "document.querySelector('.paginas').textContent").get<std::string>(),
            "Página 1 de 1");
  // The address holds the order and the search, for a reload or a link.
  EXPECT_EQ(browser.evaluate(tab, "location.search").get<std::string>(), "?ordem=7&sentido=desc&busca=FEM");
  type("");
  EXPECT_TRUE(shows({"Ângela", "aluno10"}, "5 de 5"));
  EXPECT_TRUE(contains(browser.evaluate(tab, "document.querySelector('.paginas').innerHTML").get<std::string>(),
                       "href=\"/?ordem=7&amp;sentido=desc&amp;pagina=2\""));
}

// axe-core's rules over every page of the panel: no violation. The
// terminal's own cells (the lab's) keep the test's colours and are left out
// of the contrast rule there; the panel has none.
std::string axe_script() {
  std::ifstream in(VOCTEST_AXE_SCRIPT, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST_F(PanelBrowserTest, EveryPagePassesAxeCore) {
  const std::string axe = axe_script();
  if (axe.empty()) GTEST_SKIP() << "axe-core is not installed: run scripts/node-packages.sh";
  std::ofstream(dir / "alunos.csv", std::ios::binary) << "arquivo;nome;turma\nana;Ana Souza;9A\n";
  put("ana.krk", archive_bytes(4));
  put("bruno.krk", archive_bytes(9, 25, 4, 2));
  put("quebrado.krk", archive_bytes(4).substr(0, 500));

  DevToolsBrowser browser(program, profile);
  for (const char* path : {"/", "/?turma=9A", "/profissao/", "/profissao/4", "/profissao/4?aluno=ana", "/aluno/ana",
                           "/aluno/bruno", "/aluno/quebrado", "/aluno/ana/carta", "/nada"}) {
    const std::string tab = browser.open(base_url() + path);
    browser.evaluate(tab, axe);
    const json violations = browser.evaluate(tab,
                                             "axe.run(document).then(r => r.violations.map(v => v.id + ': ' + "
                                             "v.nodes.map(n => n.target.join(' ')).slice(0, 3).join(' | ')))",
                                             true);
    EXPECT_EQ(violations, json::array()) << path;
  }
}

// Every control is reached with Tab and works with the keyboard: a column
// sorts on Enter, and the focus is shown.
TEST_F(PanelBrowserTest, TheIndexWorksByKeyboardAlone) {
  put("aluno10.krk", archive_bytes(4, 30, 6, 1, 1200));
  put("aluno2.krk", archive_bytes(4, 30, 6, 2, 700));
  DevToolsBrowser browser(program, profile);
  const std::string tab = browser.open(base_url() + "/");
  const auto key = [&](const std::string& name, int code) {
    for (const char* type : {"rawKeyDown", "keyUp"})
      browser.call("Input.dispatchKeyEvent",
                   {{"type", type}, {"key", name}, {"code", name}, {"windowsVirtualKeyCode", code}}, tab);
    if (name == "Enter") browser.call("Input.dispatchKeyEvent", {{"type", "char"}, {"text", "\r"}}, tab);
  };
  // Tab until the "Sucesso (%)" column's button has the focus.
  const std::string focused = "document.activeElement ? document.activeElement.textContent : ''";
  int presses = 0;
  while (presses < 60 && !browser.evaluate(tab, focused).get<std::string>().starts_with("Sucesso")) {
    key("Tab", 9);
    ++presses;
  }
  ASSERT_LT(presses, 60) << "the column's button is never reached with Tab";
  EXPECT_NE(browser.evaluate(tab, "getComputedStyle(document.activeElement).outlineStyle").get<std::string>(), "none");
  key("Enter", 13);
  const std::string first = "document.querySelector('#arquivos tbody tr').cells[0].textContent";
  EXPECT_EQ(browser.evaluate(tab, first).get<std::string>(), "aluno2");
  key("Enter", 13);
  EXPECT_EQ(browser.evaluate(tab, first).get<std::string>(), "aluno10");
}

}  // namespace
