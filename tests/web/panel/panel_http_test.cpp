#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/panel/panel_fixture.h"

using namespace voctest::panel;
using namespace voctest::school;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::evaluation;
using namespace voctest::web;
using namespace voctest;

namespace {

TEST_F(PanelTest, EveryAddressHasItsStatus) {
  put("ana.krk", archive_bytes(4));
  put("bruno.krk", archive_bytes(1));
  struct Case {
    const char* path;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"/", 200},
           {"/painel.js", 200},
           {"/painel.css", 200},
           {"/aluno/ana", 200},
           {"/aluno/ana.krk", 302},
           {"/aluno/ANA", 302},
           {"/aluno/carla", 404},
           {"/aluno/", 404},
           {"/profissao/", 200},
           {"/profissao", 200},
           {"/profissao/4", 200},
           {"/profissao/4?aluno=ana", 200},
           {"/profissao/4?aluno=carla", 404},
           {"/profissao/216", 404},
           {"/profissao/999", 404},
           {"/profissao/abc", 404},
           {"/index.html", 404},
           {"/favicon.ico", 404},
       }) {
    auto res = get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (c.status == 404) {
      EXPECT_TRUE(contains(res->body, "Não encontrado")) << c.path;
    }
  }
}

// Whatever the address, the panel answers only with what it lists in its
// directory: nothing beside it, above it or behind a link.
TEST_F(PanelTest, NoAddressReachesOutsideTheDirectory) {
  const std::string secret = archive_bytes(7) + "segredo";
  std::ofstream(std::filesystem::path(temp.path()) / "segredo.krk", std::ios::binary) << secret;
  std::ofstream(std::filesystem::path(temp.path()) / "segredo.txt") << "segredo";
  std::filesystem::create_symlink("../segredo.krk", dir / "ligacao.krk");
  put("ana.krk", archive_bytes(4));

  for (const char* path :
       {"/aluno/..", "/aluno/%2e%2e", "/aluno/%2E%2E", "/aluno/..%2fsegredo", "/aluno/%2e%2e%2fsegredo",
        "/aluno/../segredo", "/../segredo.txt", "/%2e%2e/segredo.txt", "/%2e%2e%2fsegredo.txt",
        "/aluno/%2e%2e/%2e%2e/etc/passwd", "/aluno/ligacao", "/profissao/4?aluno=..%2fsegredo",
        "/profissao/4?aluno=ligacao", "/aluno/ana%00", "/aluno/ana/../../segredo.txt"}) {
    auto res = get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_TRUE(res->status == 404 || res->status == 400) << path << " gave " << res->status;
    EXPECT_FALSE(contains(res->body, "segredo")) << path;
  }
  const std::string index = body_of("/");
  EXPECT_FALSE(contains(index, "segredo"));
  EXPECT_FALSE(contains(index, "ligacao"));
  EXPECT_TRUE(contains(index, "ana"));
}

TEST_F(PanelTest, NamesFromFilesAreEscapedEverywhere) {
  for (const std::string name : {"<b>x", "a\"b'c&d"}) put(name + ".krk", archive_bytes(4));
  const std::string index = body_of("/");
  EXPECT_FALSE(contains(index, "<b>x"));
  EXPECT_TRUE(contains(index, "&lt;b&gt;x"));
  EXPECT_TRUE(contains(index, "a&quot;b&#39;c&amp;d"));
  EXPECT_TRUE(contains(index, "href=\"/aluno/%3Cb%3Ex\""));

  const std::string student = body_of("/aluno/%3Cb%3Ex");
  EXPECT_TRUE(contains(student, "<h1>&lt;b&gt;x</h1>"));
  EXPECT_FALSE(contains(student, "<b>x"));
  const std::string quoted = body_of("/aluno/a%22b%27c%26d");
  EXPECT_TRUE(contains(quoted, "<h1>a&quot;b&#39;c&amp;d</h1>"));

  const std::string profession = body_of("/profissao/4?aluno=%3Cb%3Ex");
  EXPECT_TRUE(contains(profession, "Porque: &lt;b&gt;x"));
  EXPECT_FALSE(contains(profession, "<b>x"));
}

TEST_F(PanelTest, ADamagedArchiveHasItsMarkedRowAndTheOthersTheirs) {
  put("aluno1.krk", archive_bytes(4));
  put("aluno2.krk", archive_bytes(1, 40, 3, 2));
  put("aluno10.krk", archive_bytes(2));
  put("quebrado.krk", archive_bytes(4).substr(0, 1000));

  const std::string index = body_of("/");
  EXPECT_EQ(rows_in(index), 4);
  // Sorted as people sort names.
  EXPECT_LT(index.find(">aluno2<"), index.find(">aluno10<"));
  const auto damaged = index.find("<tr class=\"danificado\"><td><a href=\"/aluno/quebrado\">");
  ASSERT_NE(damaged, std::string::npos);
  EXPECT_TRUE(contains(index.substr(damaged, index.find("</tr>", damaged) - damaged), "danificado: "));
  EXPECT_TRUE(contains(index, "<td>íntegro</td>"));
  EXPECT_FALSE(contains(index, ">Bom<"));
  EXPECT_TRUE(contains(index, "Feminino"));

  const std::string page = body_of("/aluno/quebrado");
  EXPECT_TRUE(contains(page, "danificado"));
  EXPECT_FALSE(contains(page, "Lista completa"));
}

TEST_F(PanelTest, AnArchiveSavedOrDeletedWhileServingShowsOnTheNextLoad) {
  put("ana.krk", archive_bytes(4));
  EXPECT_EQ(rows_in(body_of("/")), 1);
  EXPECT_EQ(get("/aluno/bia")->status, 404);

  put("bia.krk", archive_bytes(9));
  const std::string with_bia = body_of("/");
  EXPECT_EQ(rows_in(with_bia), 2);
  EXPECT_TRUE(contains(with_bia, "/aluno/bia"));
  EXPECT_EQ(get("/aluno/bia")->status, 200);

  // Saved again with other answers: same size, new contents.
  const std::string before = body_of("/aluno/bia");
  const std::string again = dir / "bia.krk.tmp";
  std::ofstream(again, std::ios::binary) << archive_bytes(9, 30, 2);
  std::filesystem::rename(again, dir / "bia.krk");
  EXPECT_NE(body_of("/aluno/bia"), before);

  std::filesystem::remove(dir / "ana.krk");
  const std::string without_ana = body_of("/");
  EXPECT_EQ(rows_in(without_ana), 1);
  EXPECT_FALSE(contains(without_ana, "/aluno/ana"));
  EXPECT_EQ(get("/aluno/ana")->status, 404);
}

TEST_F(PanelTest, OnlyThisMachinesNamesAreServed) {
  put("ana.krk", archive_bytes(4));
  struct Case {
    const char* host;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"localhost", 200},
           {"LocalHost:8850", 200},
           {"127.0.0.1", 200},
           {"127.0.0.1:8850", 200},
           {"[::1]", 200},
           {"[::1]:8850", 200},
           {"", 403},
           {"exemplo.com", 403},
           {"localhost.exemplo.com", 403},
           {"127.0.0.1.exemplo.com", 403},
           {"localhost:8850@exemplo.com", 403},
           {"[::1].exemplo.com", 403},
           {"127.0.0.2", 403},
           {"0.0.0.0:8850", 403},
       }) {
    auto res = get("/aluno/ana", {{"Host", c.host}});
    ASSERT_TRUE(res) << c.host;
    EXPECT_EQ(res->status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_FALSE(contains(res->body, "ana")) << c.host;
    }
  }
}

struct Answer {
  int status = 0;
  std::string text;
};

// The answer to a request sent as it stands, on a connection of its own.
Answer answer_to(int port, const std::string& request) {
  RawConnection c(port);
  EXPECT_TRUE(c.send(request));
  EXPECT_TRUE(c.closed_within(std::chrono::seconds(10))) << request;
  return {c.status(), c.received};
}

// Two Hosts would leave which one counts to whoever reads them; a byte that
// no name holds could end the name early for one reader and not another.
TEST_F(PanelTest, OneHostOfThisMachineAndNothingElseInIt) {
  put("ana.krk", archive_bytes(4));
  struct Case {
    std::string hosts;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"Host: localhost\r\n", 200},
           {"Host: localhost\r\nHost: exemplo.com\r\n", 400},
           {"Host: exemplo.com\r\nHost: localhost\r\n", 400},
           {"Host: localhost\r\nhost: localhost\r\n", 400},
           {std::string("Host: localhost\0.exemplo.com\r\n", 31), 400},
           {std::string("Host: localhost:8850\0\r\n", 24), 400},
           {"Host: local\x01host\r\n", 400},
           {"Host: localhost\x7f\r\n", 400},
           {"", 403},
       }) {
    const Answer a = answer_to(panel->port(), "GET /aluno/ana HTTP/1.1\r\n" + c.hosts + "Connection: close\r\n\r\n");
    EXPECT_EQ(a.status, c.status) << c.hosts;
    if (c.status != 200) {
      EXPECT_FALSE(contains(a.text, "<h1>ana</h1>")) << c.hosts;
    }
  }
}

TEST_F(PanelTest, OnlyGetAndHeadAreAnswered) {
  put("ana.krk", archive_bytes(4));
  struct Case {
    std::string request_line;
    std::string rest;  // further headers and the body
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"GET /aluno/ana HTTP/1.1", "", 200},
           {"HEAD /aluno/ana HTTP/1.1", "", 200},
           {"POST /aluno/ana HTTP/1.1", "Content-Length: 3\r\n\r\nabc", 405},
           {"POST / HTTP/1.1", "Content-Length: 1000000\r\n\r\n", 405},
           {"PUT /aluno/ana HTTP/1.1", "Content-Length: 0\r\n", 405},
           {"DELETE /aluno/ana HTTP/1.1", "", 405},
           {"OPTIONS * HTTP/1.1", "", 405},
           {"PATCH / HTTP/1.1", "", 405},
           {"TRACE / HTTP/1.1", "", 405},
           {"CONNECT localhost:22 HTTP/1.1", "", 405},
           {"PROPFIND / HTTP/1.1", "", 405},
           {"get /aluno/ana HTTP/1.1", "", 405},
       }) {
    std::string request = c.request_line + "\r\nHost: localhost\r\nConnection: close\r\n" + c.rest;
    if (!c.rest.ends_with("\r\n\r\n") && !c.rest.ends_with("abc")) request += "\r\n";
    const Answer a = answer_to(panel->port(), request);
    EXPECT_EQ(a.status, c.status) << c.request_line;
    EXPECT_TRUE(contains(a.text, "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n"))
        << c.request_line;
    if (c.status == 405) {
      EXPECT_TRUE(contains(a.text, "\r\nAllow: GET, HEAD\r\n")) << c.request_line;
      EXPECT_FALSE(contains(a.text, "<h1>ana</h1>")) << c.request_line;
    }
    if (c.request_line.starts_with("HEAD")) {
      EXPECT_FALSE(contains(a.text, "<h1>ana</h1>"));
    }
  }
}

TEST_F(PanelTest, EveryResponseCarriesTheSecurityHeaders) {
  put("ana.krk", archive_bytes(4));
  struct Case {
    const char* path;
    web::Headers headers;
    const char* type;
  };
  for (const Case& c : std::vector<Case>{
           {"/", {}, "text/html; charset=utf-8"},
           {"/aluno/ana", {}, "text/html; charset=utf-8"},
           {"/profissao/4?aluno=ana", {}, "text/html; charset=utf-8"},
           {"/painel.js", {}, "text/javascript; charset=utf-8"},
           {"/painel.css", {}, "text/css; charset=utf-8"},
           {"/nada", {}, "text/html; charset=utf-8"},
           {"/", {{"Host", "exemplo.com"}}, "text/html; charset=utf-8"},
       }) {
    auto res = get(c.path, c.headers);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'") << c.path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
  }
  // Pages load nothing from elsewhere and hold no inline script or style,
  // which the policy would block.
  for (const char* path : {"/", "/aluno/ana", "/profissao/4"}) {
    const std::string html = body_of(path);
    EXPECT_FALSE(contains(html, "http://")) << path;
    EXPECT_FALSE(contains(html, "https://")) << path;
    EXPECT_FALSE(contains(html, "style=")) << path;
    EXPECT_FALSE(contains(html, "<style")) << path;
    EXPECT_FALSE(contains(html, "<script>")) << path;
  }
}

TEST_F(PanelTest, AStudentsReportsDownloadUnderTheirName) {
  put("<b>x.krk", archive_bytes(4));
  put("quebrado.krk", archive_bytes(4).substr(0, 1000));
  struct Case {
    const char* format;
    const char* type;
    const char* begins;
  };
  for (const Case& c : std::vector<Case>{{"pdf", "application/pdf", "%PDF-"},
                                         {"csv", "text/csv; charset=utf-8", ""},
                                         {"json", "application/json; charset=utf-8", "["}}) {
    auto res = get(std::string("/aluno/%3Cb%3Ex/") + c.format);
    ASSERT_TRUE(res) << c.format;
    EXPECT_EQ(res->status, 200) << c.format;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    // Read back decoded, as a browser names the download.
    EXPECT_EQ(decoded(res->get_header_value("Content-Disposition")),
              std::string("attachment; filename=\"_b_x.") + c.format + "\"; filename*=UTF-8''<b>x." + c.format);
    EXPECT_EQ(res->body.rfind(c.begins, 0), 0u) << c.format;
    if (std::string(c.format) != "pdf") {
      EXPECT_TRUE(contains(res->body, "<b>x.krk")) << c.format;
    }
    EXPECT_EQ(get(std::string("/aluno/quebrado/") + c.format)->status, 404);
    EXPECT_EQ(get(std::string("/aluno/carla/") + c.format)->status, 404);
  }
  EXPECT_EQ(get("/aluno/%3Cb%3Ex/txt")->status, 404);
}

TEST_F(PanelTest, TheIPv6LoopbackServesTheSamePages) {
  if (!panel->serves_ipv6()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  put("ana.krk", archive_bytes(4));
  web::Client c("::1", panel->port());
  auto res = c.Get("/aluno/ana");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(contains(res->body, "<h1>ana</h1>"));
}

TEST_F(PanelTest, ThePagesShowWhatTheArchivesHold) {
  put("ana.krk", archive_bytes(4, 30, 6, 2));
  put("bruno.krk", archive_bytes(4, 12));
  put("carla.krk", archive_bytes(1));

  const std::string index = body_of("/");
  // The group chart counts the students with a profession among their five
  // best, and links to it.
  EXPECT_TRUE(contains(index, "href=\"/profissao/4\""));
  EXPECT_TRUE(contains(index, "Grau 6: 3"));
  // A profession by its plain name, the screen's label beside it.
  const std::string profession_4 = "Engenharia mecânica (Eng.Mecânico)";
  EXPECT_TRUE(contains(index, ">" + profession_4 + "</a>"));

  const std::string student = body_of("/aluno/ana");
  for (const char* part : {"Avaliação", "As vinte melhores", "Por que as cinco primeiras", "Sinais nas respostas",
                           "Resposta ideal", "Lista completa", "Glossário", "href=\"/aluno/ana/pdf\"",
                           "href=\"/aluno/ana/csv\"", "href=\"/aluno/ana/json\""}) {
    EXPECT_TRUE(contains(student, part)) << part;
  }
  int bars = 0;
  for (auto at = student.find("class=\"barra\""); at != std::string::npos; at = student.find("class=\"barra\"", at + 1))
    ++bars;
  EXPECT_EQ(bars, 20);
  const auto list = student.find("<table class=\"ordenavel\" id=\"lista\">");
  ASSERT_NE(list, std::string::npos);
  EXPECT_EQ(rows_in(student.substr(list)), 30);
  EXPECT_TRUE(contains(student.substr(list), ">" + profession_4 + "</a>"));

  // Bruno has twelve ranked, so profession 4 is first for him as for Ana;
  // Carla has it among her twenty best too.
  const std::string profession = body_of("/profissao/4");
  const auto table = profession.find("id=\"alunos\"");
  ASSERT_NE(table, std::string::npos);
  EXPECT_EQ(rows_in(profession.substr(table)), 3);
  EXPECT_TRUE(contains(profession, "<h1>" + profession_4 + "</h1>"));
  EXPECT_FALSE(contains(profession, "id=\"porque\""));
  EXPECT_TRUE(contains(body_of("/profissao/4?aluno=ana"), "id=\"porque\""));
}

// An index of two rows a page, over five archives.
class PagedPanelTest : public PanelTest {
 protected:
  PanelSettings settings() const override {
    PanelSettings s;
    s.index_rows = 2;
    return s;
  }
  void SetUp() override {
    PanelTest::SetUp();
    put("aluno10.krk", archive_bytes(4, 30, 6, 1, 1200));
    put("aluno2.krk", archive_bytes(4, 30, 6, 2, 700));
    put("Ângela.krk", archive_bytes(4, 30, 6, 2, 1500));
    put("bruno.krk", archive_bytes(4, 30, 6, 1, 900));
    put("quebrado.krk", archive_bytes(4).substr(0, 500));
  }
};

std::vector<std::string> names_in_index(const std::string& html) {
  std::vector<std::string> names;
  const auto table = html.find("id=\"arquivos\"");
  if (table == std::string::npos) return names;
  const std::string rows = html.substr(table, html.find("</table>", table) - table);
  static const std::regex row(R"(<tr[^>]*><td><a href="[^"]*">([^<]*)</a>)");
  for (auto it = std::sregex_iterator(rows.begin(), rows.end(), row); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

// Sort and search act on the whole set, and the page shows its share of
// what they give.
TEST_F(PagedPanelTest, TheServerSortsAndSearchesTheWholeSetAndPagesIt) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* path;
    Names names;
    const char* pages;
    int matches;
  };
  for (const Case& c : std::vector<Case>{
           {"/", {"aluno2", "aluno10"}, "Página 1 de 3", 5},
           {"/?pagina=2", {"Ângela", "bruno"}, "Página 2 de 3", 5},
           {"/?pagina=3", {"quebrado"}, "Página 3 de 3", 5},
           {"/?pagina=99", {"quebrado"}, "Página 3 de 3", 5},
           {"/?pagina=abc", {"aluno2", "aluno10"}, "Página 1 de 3", 5},
           {"/?ordem=7&sentido=asc", {"quebrado", "aluno2"}, "Página 1 de 3", 5},
           {"/?ordem=7&sentido=asc&pagina=2", {"bruno", "aluno10"}, "Página 2 de 3", 5},
           {"/?ordem=7&sentido=desc", {"Ângela", "aluno10"}, "Página 1 de 3", 5},
           {"/?ordem=0&sentido=desc", {"quebrado", "bruno"}, "Página 1 de 3", 5},
           {"/?ordem=2&pagina=2", {"Ângela", "aluno10"}, "Página 2 de 3", 5},
           {"/?ordem=99", {"aluno2", "aluno10"}, "Página 1 de 3", 5},
           {"/?busca=FEM", {"aluno2", "Ângela"}, "Página 1 de 1", 2},
           {"/?busca=angela", {"Ângela"}, "Página 1 de 1", 1},
           {"/?busca=aluno%20%20fem", {"aluno2"}, "Página 1 de 1", 1},
           {"/?busca=fem&ordem=7&sentido=desc", {"Ângela", "aluno2"}, "Página 1 de 1", 2},
           {"/?busca=danificado", {"quebrado"}, "Página 1 de 1", 1},
           {"/?busca=ninguem", {}, "Página 1 de 1", 0},
       }) {
    const std::string html = body_of(c.path);
    EXPECT_EQ(names_in_index(html), c.names) << c.path;
    EXPECT_TRUE(contains(html, c.pages)) << c.path;
    EXPECT_TRUE(contains(html, "data-total=\"5\" data-encontrados=\"" + std::to_string(c.matches) + "\"")) << c.path;
    // The charts are of the whole group, whatever the page shows.
    EXPECT_TRUE(contains(html, "Grau 6: 4")) << c.path;
  }
}

TEST_F(PagedPanelTest, ThePageLinksKeepTheOrderAndTheSearch) {
  const std::string first = body_of("/?ordem=7&sentido=desc&busca=a");
  EXPECT_TRUE(contains(first, "<th data-tipo=\"numero\" aria-sort=\"descending\">Sucesso (%)</th>"));
  EXPECT_TRUE(contains(first, "value=\"a\""));
  EXPECT_TRUE(contains(first, "href=\"/?ordem=7&amp;sentido=desc&amp;busca=a&amp;pagina=2\""));
  EXPECT_FALSE(contains(first, "anterior"));
  const std::string last = body_of("/?ordem=7&sentido=desc&busca=a&pagina=3");
  EXPECT_TRUE(contains(last, "href=\"/?ordem=7&amp;sentido=desc&amp;busca=a\">« primeira</a>"));
  EXPECT_FALSE(contains(last, "seguinte"));
}

// Many browsers asking for the class report at once get one report, made
// once; the index is served meanwhile.
TEST_F(PanelTest, TheClassReportIsMadeOnceForRequestsAtOnce) {
  for (int i = 0; i < 20; ++i) put("aluno" + std::to_string(i) + ".krk", archive_bytes(1 + i % 5));
  std::vector<std::future<std::optional<web::Reply>>> asked;
  for (int i = 0; i < 8; ++i) asked.push_back(std::async(std::launch::async, [&] { return get("/grupo.pdf"); }));
  EXPECT_EQ(get("/")->status, 200);
  std::string first;
  for (auto& a : asked) {
    const auto res = a.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(res->body.starts_with("%PDF-"));
    if (first.empty()) first = res->body;
    EXPECT_EQ(res->body, first);
  }
  // Kept until an archive changes.
  EXPECT_EQ(get("/grupo.pdf")->body, first);
  put("aluno20.krk", archive_bytes(3));
  const auto after = get("/grupo.pdf");
  EXPECT_EQ(after->status, 200);
  EXPECT_NE(after->body, first);
}

class BusyReportPanelTest : public PanelTest {
 protected:
  PanelSettings settings() const override {
    PanelSettings s;
    s.reports_waiting = 0;
    return s;
  }
};

// Past the queue's limit a request for the report is told when to come back.
TEST_F(BusyReportPanelTest, PastTheLimitTheReportIsRefusedWithRetryAfter) {
  put("ana.krk", archive_bytes(4));
  const auto res = get("/grupo.pdf");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->get_header_value("Retry-After"), "10");
  EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'");
  EXPECT_TRUE(contains(res->body, "Tente de novo"));
  EXPECT_EQ(get("/")->status, 200);
}

}  // namespace
