// The names in the panel's addresses and pages: found as the command line
// finds them, with the roster's full names and classes, and shown safely.

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "panel/panel_pages.h"
#include "school/tool_state.h"
#include "tests/support/command_output.h"
#include "tests/web/panel/panel_fixture.h"

using namespace voctest::panel;
using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::evaluation;
using namespace voctest::web;
using namespace voctest;

namespace {

// The text of the table row that links to `href`.
std::string row_of(const std::string& html, const std::string& href) {
  const auto link = html.find("href=\"" + href + "\"");
  if (link == std::string::npos) return "";
  const auto start = html.rfind("<tr", link);
  return html.substr(start, html.find("</tr>", link) - start);
}

TEST_F(PanelTest, NamesInAddressesAreFoundAsTheCommandLineFindsThem) {
  put("ana.krk", archive_bytes(4));
  put("fábio.krk", archive_bytes(5));
  put("júlia.krk", archive_bytes(6));
  put("julia.krk", archive_bytes(7));
  std::filesystem::create_symlink("ana.krk", dir / "ligacao.krk");
  struct Case {
    const char* path;
    int status;
    const char* location;             // of a redirect, as the client reads it back (decoded)
    std::vector<std::string> listed;  // the tests a name could mean
  };
  for (const Case& c : std::vector<Case>{
           {"/aluno/ana", 200, "", {}},
           {"/aluno/ANA", 302, "/aluno/ana", {}},
           {"/aluno/Ana.KRK", 302, "/aluno/ana", {}},
           {"/aluno/fabio", 302, "/aluno/fábio", {}},
           {"/aluno/F%C3%81BIO.krk", 302, "/aluno/fábio", {}},
           {"/aluno/f%C3%A1bio", 200, "", {}},
           {"/aluno/ANA/pdf", 302, "/aluno/ana/pdf", {}},
           {"/profissao/4?aluno=FABIO", 302, "/profissao/4?aluno=fábio", {}},
           {"/aluno/julia", 200, "", {}},
           {"/aluno/JULIA", 404, "", {"/aluno/julia", "/aluno/j%C3%BAlia"}},
           {"/aluno/ligacao", 404, "", {}},
           {"/aluno/LIGACAO", 404, "", {}},
           {"/aluno/carla", 404, "", {}},
       }) {
    auto res = get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(decoded(res->get_header_value("Location")), c.location) << c.path;
    for (const std::string& href : c.listed) EXPECT_TRUE(contains(res->body, "href=\"" + href + "\"")) << c.path;
  }
  // On the wire the name is percent-encoded.
  RawConnection raw(panel->port());
  ASSERT_TRUE(raw.send("GET /aluno/fabio HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(raw.closed_within(std::chrono::seconds(5)));
  EXPECT_TRUE(contains(raw.received, "\r\nLocation: /aluno/f%C3%A1bio\r\n")) << raw.received;
}

TEST_F(PanelTest, TheProfessionsPageCountsTheFiveAndTheTwentyBest) {
  put("ana.krk", archive_bytes(4));
  put("bia.krk", archive_bytes(9));
  put("quebrado.krk", archive_bytes(4).substr(0, 1000));
  const std::string page = body_of("/profissao/");
  EXPECT_EQ(body_of("/profissao"), page);
  EXPECT_TRUE(contains(body_of("/"), "href=\"/profissao/\""));
  EXPECT_EQ(rows_in(page), static_cast<int>(catalogue_rows().size()));
  // Cells: index, name, among the five best, among the twenty best.
  const auto counts = [&](int index) {
    const std::string row = row_of(page, "/profissao/" + std::to_string(index));
    std::smatch m;
    std::regex_search(row, m, std::regex(R"re(data-v="([0-9.]+)">[0-9]+</td><td class="num" data-v="([0-9.]+)")re"));
    return m.size() == 3 ? std::to_string(std::stoi(m[1])) + "/" + std::to_string(std::stoi(m[2])) : "(no row)";
  };
  // Each test's best comes first, the others in the order of the catalogue.
  EXPECT_EQ(counts(4), "2/2");
  EXPECT_EQ(counts(9), "1/2");
  EXPECT_EQ(counts(200), "0/0");
}

TEST(PanelDirectory, IsShownAsGivenWithoutItsDotOrSlash) {
  const std::string here = std::filesystem::current_path().string();
  struct Case {
    const char* given;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{{"arquivos", "arquivos"},
                                         {"arquivos/.", "arquivos"},
                                         {"arquivos/", "arquivos"},
                                         {"/srv/testes/./", "/srv/testes"},
                                         {".", here},
                                         {"./", here},
                                         {"/", "/"}}) {
    EXPECT_EQ(directory_text(c.given), c.shown) << c.given;
  }
}

TEST_F(PanelTest, TheIndexNamesTheDirectoryWithoutItsDot) {
  PanelServer dotted(dir / ".");
  ASSERT_FALSE(dotted.listen(0));
  dotted.start();
  put("ana.krk", archive_bytes(4));
  web::Client c("127.0.0.1", dotted.port());
  const auto res = c.Get("/");
  ASSERT_TRUE(res);
  EXPECT_TRUE(contains(res->body, "<p class=\"pasta\">" + dir.string() + ": 1 arquivo")) << res->body;
  dotted.stop();
}

TEST_F(PanelTest, NamesThatAreNotTextShowTheirBytesEscaped) {
  put("a\x1b]0;x\x07.krk", archive_bytes(4));
  put("b\xff.krk", archive_bytes(4));
  const std::string index = body_of("/");
  EXPECT_FALSE(contains(index, "\x1b"));
  EXPECT_FALSE(contains(index, "\xff"));
  EXPECT_TRUE(contains(index, ">a\\x1b]0;x\\x07</a>"));
  EXPECT_TRUE(contains(index, ">b\\xff</a>"));
  // The link still leads to the file's own page.
  const std::string student = body_of("/aluno/b%FF");
  EXPECT_TRUE(contains(student, "<h1>b\\xff</h1>"));
  EXPECT_FALSE(contains(student, "\xff"));
}

// A roster beside the archives: ana and carla in 9A, bruno in 9B, duda in none.
class RosterPanelTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    std::ofstream(dir / "alunos.csv", std::ios::binary)
        << "arquivo;nome;turma;data\r\nana;Ana <Souza>;9A;14/03/2026\r\nbruno;Bruno Lima;9B;\r\nCARLA.krk;Carla "
           "Dias;9a;\r\n";
    put("ana.krk", archive_bytes(4));
    put("bruno.krk", archive_bytes(9));
    put("carla.krk", archive_bytes(4));
    put("duda.krk", archive_bytes(7));
  }
};

TEST_F(RosterPanelTest, TheIndexShowsNamesClassesAndAFilterByClass) {
  const std::string all = body_of("/");
  EXPECT_EQ(rows_in(all), 4);
  EXPECT_TRUE(contains(all, "<th>Arquivo</th><th>Nome</th><th>Turma</th>"));
  // The files' state, in words of the files.
  EXPECT_TRUE(contains(all, ": 4 arquivos, 4 íntegros.</p>"));
  EXPECT_TRUE(contains(body_of("/?turma=9B"), "Turma 9B: 1 arquivo, 1 íntegro.</p>"));
  EXPECT_TRUE(contains(row_of(all, "/aluno/ana"), "<td>Ana &lt;Souza&gt;</td><td>9A</td>"));
  // The roster's date wins over the file's, without a time it does not give.
  EXPECT_TRUE(contains(row_of(all, "/aluno/ana"), ">14/03/2026<"));
  EXPECT_TRUE(contains(row_of(all, "/aluno/duda"), "<td></td><td></td>"));
  EXPECT_TRUE(contains(all, "href=\"/?turma=9A\""));
  EXPECT_TRUE(contains(all, "href=\"/?turma=9B\""));

  for (const char* path : {"/?turma=9A", "/?turma=9a", "/?turma=%209A%20"}) {
    const std::string class_9a = body_of(path);
    EXPECT_EQ(rows_in(class_9a), 2) << path;
    EXPECT_TRUE(contains(class_9a, "/aluno/carla")) << path;
    EXPECT_FALSE(contains(class_9a, "/aluno/bruno")) << path;
    EXPECT_TRUE(contains(class_9a, "<h2>A turma 9A</h2>")) << path;
  }
  // The group picture of a class counts that class alone.
  const auto best_bar = [](const std::string& html) {
    std::smatch m;
    std::regex_search(html, m, std::regex(R"(<title>[^<]*: ([0-9]+)</title></rect>)"));
    return m.size() == 2 ? std::stoi(m[1]) : -1;
  };
  EXPECT_EQ(best_bar(all), 4);
  EXPECT_EQ(best_bar(body_of("/?turma=9A")), 2);
  EXPECT_EQ(best_bar(body_of("/?turma=9B")), 1);
  EXPECT_EQ(rows_in(body_of("/?turma=8C")), 0);

  const std::string student = body_of("/aluno/ana");
  EXPECT_TRUE(contains(student, "<dt>Nome</dt><dd>Ana &lt;Souza&gt;</dd><dt>Turma</dt><dd>9A</dd>"));
}

// The text of a PDF as pdftotext reads it.
std::string text_of_pdf(const std::filesystem::path& dir, const std::string& pdf) {
  const std::filesystem::path file = dir / "grupo-lido.pdf";
  std::ofstream(file, std::ios::binary) << pdf;
  std::string text = command_output("pdftotext -layout '" + file.string() + "' -");
  std::filesystem::remove(file);
  return text;
}

TEST_F(RosterPanelTest, TheIndexLinksTheClassReportOfWhatItShows) {
  EXPECT_TRUE(contains(body_of("/"), "href=\"/grupo.pdf\">Relatório do grupo (PDF)</a>"));
  EXPECT_TRUE(contains(body_of("/?turma=9A"), "href=\"/grupo.pdf?turma=9A\">Relatório da turma 9A (PDF)</a>"));

  auto c = client();
  const auto everyone = c.Get("/grupo.pdf");
  ASSERT_TRUE(everyone);
  EXPECT_EQ(everyone->status, 200);
  EXPECT_EQ(everyone->get_header_value("Content-Type"), "application/pdf");
  EXPECT_TRUE(contains(everyone->get_header_value("Content-Disposition"), "grupo.pdf"));
  const std::string all = text_of_pdf(dir, everyone->body);
  EXPECT_TRUE(contains(all, "Bruno Lima")) << all;
  EXPECT_TRUE(contains(all, "Ana <Souza>")) << all;

  const auto class_9a = c.Get("/grupo.pdf?turma=9A");
  ASSERT_TRUE(class_9a);
  EXPECT_EQ(class_9a->status, 200);
  const std::string text = text_of_pdf(dir, class_9a->body);
  EXPECT_TRUE(contains(text, "Carla Dias")) << text;
  EXPECT_FALSE(contains(text, "Bruno Lima")) << text;
}

TEST_F(RosterPanelTest, ARosterEditedWhileServingShowsOnTheNextLoad) {
  EXPECT_TRUE(contains(body_of("/"), "Bruno Lima"));
  std::ofstream(dir / "alunos.csv", std::ios::binary) << "arquivo;nome;turma\nbruno;Bruno Lima Neto;9C\n";
  const std::string index = body_of("/");
  EXPECT_TRUE(contains(index, "Bruno Lima Neto"));
  EXPECT_TRUE(contains(index, "href=\"/?turma=9C\""));
  EXPECT_FALSE(contains(index, "href=\"/?turma=9A\""));
}

TEST(PanelRoster, ARosterGivenThatCannotBeReadEndsWithStatusOne) {
  TempDir temp;
  PanelSettings settings;
  settings.roster_file = (std::filesystem::path(temp.path()) / "falta.csv").string();
  EXPECT_EQ(run_panel(temp.path(), 0, settings), 1);
}

class OneClassPanelTest : public RosterPanelTest {
 protected:
  PanelSettings settings() const override {
    PanelSettings s;
    s.group = "9a";
    return s;
  }
};

TEST_F(OneClassPanelTest, OnlyThatClassIsServed) {
  const std::string index = body_of("/");
  EXPECT_EQ(rows_in(index), 2);
  EXPECT_FALSE(contains(index, "bruno"));
  EXPECT_EQ(get("/aluno/ana")->status, 200);
  EXPECT_EQ(get("/aluno/CARLA")->status, 302);
  for (const char* path :
       {"/aluno/bruno", "/aluno/BRUNO", "/aluno/duda", "/aluno/bruno/pdf", "/profissao/9?aluno=bruno"}) {
    EXPECT_EQ(get(path)->status, 404) << path;
  }
  EXPECT_FALSE(contains(body_of("/profissao/9"), "bruno"));
}

class PagedRosterPanelTest : public RosterPanelTest {
 protected:
  PanelSettings settings() const override {
    PanelSettings s;
    s.index_rows = 1;
    return s;
  }
};

TEST_F(PagedRosterPanelTest, ThePagesOfAClassKeepTheClass) {
  const std::string first = body_of("/?turma=9A&ordem=1&sentido=desc");
  EXPECT_EQ(rows_in(first), 1);
  EXPECT_TRUE(contains(first, "data-turma=\"9A\" data-total=\"2\""));
  // Sorted by the full name, in the class alone.
  EXPECT_TRUE(contains(first, "/aluno/carla"));
  EXPECT_TRUE(contains(first, "href=\"/?ordem=1&amp;sentido=desc&amp;turma=9A&amp;pagina=2\""));
  EXPECT_TRUE(contains(body_of("/?ordem=1&sentido=desc&turma=9A&pagina=2"), "/aluno/ana\""));
}

}  // namespace

namespace {

TEST_F(RosterPanelTest, TheProfessionPageShowsTheStudentsNamesAndClasses) {
  const std::string profession = body_of("/profissao/4");
  EXPECT_TRUE(contains(profession, "<th>Arquivo</th><th>Nome</th><th>Turma</th>")) << profession;
  EXPECT_TRUE(contains(row_of(profession, "/aluno/ana"), "<td>Ana &lt;Souza&gt;</td><td>9A</td>")) << profession;
  EXPECT_TRUE(contains(row_of(profession, "/aluno/carla"), "<td>Carla Dias</td><td>9a</td>")) << profession;
}

TEST_F(RosterPanelTest, TheLetterPageAndItsPdfWithTheCounsellorOfTheSettings) {
  const std::filesystem::path state = open_tool_state_directory(dir);
  write_private_file(state / tool_state::kSettings, R"({"conselheiro": "Profa. Lia <Reis>"})");
  const std::string student = body_of("/aluno/ana");
  EXPECT_TRUE(contains(student, "href=\"/aluno/ana/carta\""));
  for (const char* part :
       {"O grau de estudo", "sai das 30 respostas sim/não", "modo Vontade", "palavras do próprio teste"})
    EXPECT_TRUE(contains(student, part)) << part;
  const std::string letter = body_of("/aluno/ana/carta");
  for (const char* part : {"<h1>O teste vocacional de Ana &lt;Souza&gt;</h1>", "<h2>Três próximos passos</h2>",
                           "Com Profa. Lia &lt;Reis&gt;.", "href=\"carta.pdf\""})
    EXPECT_TRUE(contains(letter, part)) << part << "\n" << letter;
  EXPECT_FALSE(contains(letter, "%"));
  auto pdf = get("/aluno/ana/carta.pdf");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->status, 200);
  EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
  EXPECT_TRUE(contains(text_of_pdf(dir, pdf->body), "Com Profa. Lia <Reis>."));
}

}  // namespace

namespace {

// A roster row whose only test is the lab's automatic archive: its page is that archive's.
TEST_F(PanelTest, ARowsNameFindsTheArchivesTheLabWroteForIt) {
  std::ofstream(dir / "alunos.csv", std::ios::binary) << "arquivo;nome;turma\nigor9a;Igor Reis;9A\nana;Ana;9A\n";
  put("igor9a-auto.krk", archive_bytes(4));
  put("ana-2.krk", archive_bytes(5));
  put("ana-auto.krk", archive_bytes(6));
  const auto one = get("/aluno/igor9a");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 302);
  EXPECT_EQ(decoded(one->get_header_value("Location")), "/aluno/igor9a-auto");
  const auto two = get("/aluno/ana");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->status, 404);
  EXPECT_TRUE(contains(two->body, "/aluno/ana-2")) << two->body;
  EXPECT_TRUE(contains(two->body, "/aluno/ana-auto")) << two->body;
  const auto page = get("/aluno/igor9a-auto");
  ASSERT_TRUE(page);
  EXPECT_TRUE(contains(page->body, "Igor Reis")) << page->body;
}

}  // namespace
