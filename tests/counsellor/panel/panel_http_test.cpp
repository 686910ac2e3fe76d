#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/counsellor/panel/panel_fixture.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int rows_in(const std::string& html) {
  int rows = 0;
  for (auto at = html.find("<tr", html.find("<tbody>")); at != std::string::npos; at = html.find("<tr", at + 3)) {
    ++rows;
  }
  return rows;
}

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
           {"/aluno/ana.krk", 404},
           {"/aluno/ANA", 404},
           {"/aluno/carla", 404},
           {"/aluno/", 404},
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

  for (const char* path : {"/aluno/..", "/aluno/%2e%2e", "/aluno/%2E%2E", "/aluno/..%2fsegredo", "/aluno/%2e%2e%2fsegredo",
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
  EXPECT_TRUE(contains(index.substr(damaged, index.find("</tr>", damaged) - damaged), "Danificado: "));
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

TEST_F(PanelTest, EveryResponseCarriesTheSecurityHeaders) {
  put("ana.krk", archive_bytes(4));
  struct Case {
    const char* path;
    httplib::Headers headers;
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
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'self'") << c.path;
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
    // The library's client decodes the percent-encoded filename* again.
    EXPECT_EQ(res->get_header_value("Content-Disposition"),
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
  httplib::Client c("::1", panel->port());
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

  const std::string student = body_of("/aluno/ana");
  for (const char* part : {"Avaliação", "As vinte melhores", "Por que as cinco primeiras", "Sinais nas respostas",
                           "O perfil espera", "Lista completa", "Glossário",
                           "href=\"/aluno/ana/pdf\"", "href=\"/aluno/ana/csv\"", "href=\"/aluno/ana/json\""}) {
    EXPECT_TRUE(contains(student, part)) << part;
  }
  int bars = 0;
  for (auto at = student.find("class=\"barra\""); at != std::string::npos; at = student.find("class=\"barra\"", at + 1))
    ++bars;
  EXPECT_EQ(bars, 20);
  const auto list = student.find("<table class=\"ordenavel\" id=\"lista\">");
  ASSERT_NE(list, std::string::npos);
  EXPECT_EQ(rows_in(student.substr(list)), 30);

  // Bruno has twelve ranked, so profession 4 is first for him as for Ana;
  // Carla has it among her twenty best too.
  const std::string profession = body_of("/profissao/4");
  const auto table = profession.find("id=\"alunos\"");
  ASSERT_NE(table, std::string::npos);
  EXPECT_EQ(rows_in(profession.substr(table)), 3);
  EXPECT_FALSE(contains(profession, "id=\"porque\""));
  EXPECT_TRUE(contains(body_of("/profissao/4?aluno=ana"), "id=\"porque\""));
}

}  // namespace
