#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "form/form_answers.h"
#include "form/form_desk.h"
#include "form/form_pages.h"
#include "reports/archive_report.h"

using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::form;

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Where an answer redirects to ("" none).
std::string location(const voctest::web::Response& r) {
  for (const auto& [name, value] : r.headers) {
    if (name == "Location") return value;
  }
  return "";
}

class FormDeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("form-desk-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / ".tarvelin");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  FormDesk desk() {
    return FormDesk(dir, dir / ".tarvelin",
                    [this](const std::string& student, const std::string& bytes, std::string_view suffix) {
                      const std::string name = student + (suffix.empty() ? "" : "-" + std::string(suffix)) + ".krk";
                      std::ofstream(dir / name, std::ios::binary) << bytes;
                      collected.push_back(name);
                      return name;
                    });
  }

  // Posts `value` at the page the student stands on and follows the redirect.
  int answer(FormDesk& d, const std::string& value) {
    const int position = current(d);
    const voctest::web::Response r = d.submit("ana", "passo=" + std::to_string(position) + "&x=" + value);
    EXPECT_EQ(r.status, 303) << "at " << position << " with " << value;
    return position;
  }
  int current(FormDesk& d) {
    const std::string html = d.show("ana", std::nullopt).body;
    const std::string marker = "name=\"passo\" value=\"";
    const auto at = html.find(marker);
    return at == std::string::npos ? -1 : std::stoi(html.substr(at + marker.size()));
  }
  void answer_all(FormDesk& d, char analysis) {
    answer(d, "");
    for (int i = 0; i < 30; ++i) answer(d, i % 2 ? "S" : "N");
    answer(d, "M");
    answer(d, std::string(1, analysis));
    for (int q = 1; q <= 180; ++q) answer(d, q == 143 ? "2" : analysis == 'R' ? "5" : "7");
  }

  std::filesystem::path dir;
  std::vector<std::string> collected;
};

TEST_F(FormDeskTest, AWholeTestPageByPageEndsInTheArchiveAndTheResult) {
  FormDesk d = desk();
  answer_all(d, 'D');
  EXPECT_EQ(current(d), kFormSteps - 1);
  EXPECT_TRUE(collected.empty()) << "nothing is archived before the student ends the test";
  const voctest::web::Response end = d.submit("ana", "passo=213");
  EXPECT_EQ(end.status, 303);
  ASSERT_EQ(collected, (std::vector<std::string>{"ana.krk"}));
  FormAnswers same;
  same.information_read = true;
  for (int i = 0; i < 30; ++i) same.study[static_cast<std::size_t>(i)] = i % 2 ? 'S' : 'N';
  same.sex = 'M';
  same.analysis = 'D';
  same.aptitude.fill('7');
  same.aptitude[142] = '2';
  std::ifstream in(dir / "ana.krk", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(bytes == *form_archive(same));
  const std::string result = d.show("ana", std::nullopt).body;
  EXPECT_THAT(result, HasSubstr("<table>"));
  int rows = 0;
  for (auto at = result.find("<tr>"); at != std::string::npos; at = result.find("<tr>", at + 1)) ++rows;
  EXPECT_EQ(rows, 21) << "the heading and the first twenty";
  EXPECT_THAT(result, HasSubstr("<tr><th scope=\"row\">1</th><td>"));
  EXPECT_THAT(result, HasSubstr("href=\"/acessivel/comentarios\">Comentários</a>"));
  EXPECT_THAT(d.comments("ana").body, HasSubstr("do próprio teste"));
  // Where the lab keeps the assessment for the counsellor, the page says so instead.
  d.comments_withheld = true;
  const std::string withheld = d.comments("ana").body;
  EXPECT_THAT(withheld, HasSubstr("Os comentários sobre o estudo ficam com o professor orientador."));
  EXPECT_THAT(withheld, Not(HasSubstr("do próprio teste")));
  EXPECT_FALSE(std::filesystem::exists(answers_file(dir / ".tarvelin", "ana")));
}

TEST_F(FormDeskTest, ClosingThePageLosesNothingAndNoPageIsSkipped) {
  {
    FormDesk d = desk();
    answer(d, "");
    answer(d, "S");
    answer(d, "N");
  }
  FormDesk again = desk();  // another server's run, the same class
  EXPECT_EQ(current(again), 3);
  EXPECT_EQ(again.progress("ana").question, 2);
  // An earlier page can be opened and corrected; a later one cannot be reached.
  EXPECT_THAT(again.show("ana", 1).body, HasSubstr("value=\"S\" checked"));
  EXPECT_THAT(again.show("ana", 100).body, HasSubstr("name=\"passo\" value=\"3\""));
  EXPECT_EQ(location(again.submit("ana", "passo=1&estudo-1=N")), "/acessivel?passo=3");
  EXPECT_EQ(load_answers(answers_file(dir / ".tarvelin", "ana")).study[0], 'N');
  EXPECT_EQ(location(again.submit("ana", "passo=50&q-1=1")), "/acessivel?passo=3");
}

TEST_F(FormDeskTest, ARefusedAnswerIsSaidOnItsPage) {
  FormDesk d = desk();
  answer(d, "");
  for (const char* body : {"passo=1", "passo=1&estudo-1=X", "passo=1&estudo-1=9"}) {
    SCOPED_TRACE(body);
    const voctest::web::Response r = d.submit("ana", body);
    EXPECT_EQ(r.status, 422);
    EXPECT_THAT(r.body, HasSubstr("role=\"alert\">Escolha uma das respostas"));
    EXPECT_THAT(r.body, HasSubstr("aria-invalid=\"true\""));
  }
  EXPECT_EQ(current(d), 1);
  EXPECT_EQ(location(d.submit("ana", "garbage")), "/acessivel?passo=1");
}

TEST_F(FormDeskTest, TheCounsellorEndingASittingArchivesOnlyAWholeTestAndKeepsAnUnfinishedOne) {
  FormDesk d = desk();
  answer(d, "");
  answer(d, "S");
  EXPECT_EQ(d.end("ana"), std::nullopt);
  EXPECT_TRUE(collected.empty());
  EXPECT_EQ(current(d), 2) << "the answers stay kept: the same code goes on";
  EXPECT_TRUE(d.has_kept("ana"));
  // Only the counsellor's own action throws them away.
  EXPECT_TRUE(d.discard("ana"));
  EXPECT_FALSE(d.has_kept("ana"));
  EXPECT_EQ(current(d), 0);
  answer_all(d, 'R');
  EXPECT_EQ(d.end("ana"), std::optional<std::string>("ana-auto.krk"));
  EXPECT_EQ(collected, (std::vector<std::string>{"ana-auto.krk"}));
}

// The results as a screen reader reads them: the columns' headings, the
// levels and the professions in full words, no screen abbreviations.
TEST(FormResults, SayEveryColumnInWords) {
  voctest::reports::ArchiveReport report;
  report.ranked = {{1, 20, "Proc.D/An.Sist/CC", 30000, 66.86f, 1, "Sup"},
                   {2, 155, "Plantador/Roca---", 20000, 44.57f, 3, "Pri"}};
  const std::string page = results_page(report);
  for (const char* heading : {"Lugar", "Índice", "Pontos", "Sucesso (%)", "Nível de estudo", "Profissão"})
    EXPECT_THAT(page, HasSubstr(std::string("<th scope=\"col\">") + heading + "</th>"));
  EXPECT_THAT(page, HasSubstr("<td>Superior</td><td>Processamento de dados, análise de sistemas e ciência da "
                              "computação</td></tr>"));
  EXPECT_THAT(page, HasSubstr("<td>Primário</td><td>Plantador na roça</td></tr>"));
  for (const char* abbreviation : {">Sup<", ">Pri<", ">Ind<", ">Ptos<", ">Niv<", ">Prof<", "Proc.D", "Roca"})
    EXPECT_THAT(page, ::testing::Not(HasSubstr(abbreviation)));
}

}  // namespace
