#include "reports/text_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "content/assessment_texts.h"
#include "content/catalogue.h"
#include "reports/export.h"
#include "tests/counsellor/counsellor_fixture.h"

using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

std::string lines_of(int grade) {
  std::string text;
  for (std::string_view line : kAssessmentTexts[static_cast<std::size_t>(grade)]) text += std::string(line) + "\n";
  return text;
}

// A profession by its plain name, the screen's label beside it only where
// it says something else.
TEST(ProfessionName, WithTheScreensLabelBesideIt) {
  struct Case {
    int index;
    std::string label, name, with_label;
  };
  const std::vector<Case> cases = {
      {20, "Proc.D/An.Sist/CC", "Processamento de dados, análise de sistemas e ciência da computação",
       "Processamento de dados, análise de sistemas e ciência da computação (Proc.D/An.Sist/CC)"},
      {194, "Modelo/Manequim--", "Modelo e manequim", "Modelo e manequim (Modelo/Manequim)"},
      {26, "Medicina---------", "Medicina", "Medicina"},
      {52, "Comércio Exterior", "Comércio exterior", "Comércio exterior"},  // case aside, the same
      {17, "Quimica----------", "Química", "Química"},                      // and accents
      {21, "teste------------", "teste", "teste"},                          // no profession: the label
  };
  for (const Case& c : cases) {
    RankedProfession p;
    p.index = c.index;
    p.name = c.label;
    EXPECT_EQ(profession_name(p), c.name) << c.index;
    EXPECT_EQ(profession_name_and_label(p), c.with_label) << c.index;
    EXPECT_EQ(profession_label(p), std::string(plain_name(c.label))) << c.index;
  }
}

TEST(AssessmentParagraph, JoinsTheScreensLinesAndHyphens) {
  struct Case {
    std::string lines;
    std::string paragraph;
  };
  for (const Case& c : {
           Case{lines_of(2),
                "Aluno muito fraco com pouca chance de terminar faculdade. Com alguma sorte entra numa "
                "faculdade particular (curso fraquissimo) . Chance de muita repetência"},
           // Indented lines, a hyphen inside a line kept, a trailing blank.
           Case{lines_of(8),
                "Aluno Bom / Boa chance de entrar/passar numa Universidade Pública e num bom curso. "
                "Terminará facilmente o curso"},
           Case{lines_of(3),
                "Aluno Fraco. Vai sofrer muito para terminar a faculdade. Nem entra em Universidade "
                "Pública. Entra em cursos muito fracos-particulares. Chance de repetência"},
           Case{"", ""}, Case{"a última-", "a última-"},  // a hyphen with nothing after it stays
       }) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(assessment_paragraph(c.lines), c.paragraph);
  }
}

}  // namespace

namespace {

// mostra and the JSON say how the study grade is made, what its gate and
// filter removed (by which of the two), and the Will mode's first five.
TEST(StudyGradeInTheOpen, MostraAndJsonNameWhatTheGradeRemoved) {
  TempDir dir;
  const struct {
    const char* what;
    ArchivedTest test;
    const char* by;  // what removed at least one
  } cases[] = {
      {"low grade: the gate", {.study_grade = 2}, "minimo"},
      {"grade 9: nothing", {.study_grade = 9}, nullptr},
  };
  for (const auto& c : cases) {
    c.test.write(dir, "ana.krk");
    const ArchiveReport r = read_archive_report(dir.file("ana.krk"));
    std::string text;
    for (const std::string& line : show_lines(r, false)) text += line + "\n";
    EXPECT_NE(text.find(study_grade_line(r.study_grade)), std::string::npos) << c.what;
    EXPECT_NE(text.find("palavras do próprio teste"), std::string::npos) << c.what;
    EXPECT_NE(text.find("As cinco primeiras no modo Vontade (que conta o grau 9), das mesmas respostas:\n  1º "),
              std::string::npos)
        << c.what << "\n"
        << text;
    // The reasons' headings name the profession in full, the screen's label beside it.
    for (const ProfessionReasons& why : r.reasons) {
      const RankedProfession& p = r.ranked[static_cast<std::size_t>(why.rank - 1)];
      const std::string beside = label_beside(p.index, p.name);
      EXPECT_NE(text.find("\n" + std::to_string(p.rank) + "º " + profession_name(p) + " (" +
                          (beside.empty() ? "" : beside + ", ") + "índice " + std::to_string(p.index) + ", "),
                std::string::npos)
          << text;
    }
    const nlohmann::json j = nlohmann::json::parse(json_export({r}))[0];
    EXPECT_EQ(j["grau_de_estudo_explicado"], study_grade_line(r.study_grade));
    ASSERT_EQ(j["vontade"].size(), 5u);
    EXPECT_EQ(j["vontade"][0]["indice"], r.will_first[0].index);
    EXPECT_EQ(j["excluidas_pelo_grau"].size(), r.removed_by_grade.size());
    if (!c.by) {
      EXPECT_TRUE(r.removed_by_grade.empty()) << c.what;
      EXPECT_NE(text.find("ele não tirou nenhuma profissão"), std::string::npos) << c.what;
      continue;
    }
    ASSERT_FALSE(r.removed_by_grade.empty()) << c.what;
    const GradeRemovedProfession& first = r.removed_by_grade.front();
    EXPECT_EQ(j["excluidas_pelo_grau"][0]["por"], c.by);
    EXPECT_EQ(j["excluidas_pelo_grau"][0]["indice"], first.index);
    EXPECT_EQ(j["excluidas_pelo_grau"][0]["lugar"], first.place);
    EXPECT_NE(text.find("  " + profession_name_and_label(first.index, first.name) + " (ficaria em " +
                        std::to_string(first.place) + "º): exige um grau de estudo maior"),
              std::string::npos)
        << text;
    // A removed profession is absent from the Capacity list.
    for (const GradeRemovedProfession& g : r.removed_by_grade)
      EXPECT_TRUE(std::none_of(r.ranked.begin(), r.ranked.end(),
                               [&](const RankedProfession& p) { return p.index == g.index; }));
  }
}

}  // namespace
