#include <gtest/gtest.h>

#include <string>

#include "reports/archive_report.h"
#include "scoring/scoring.h"
#include "tests/counsellor/counsellor_fixture.h"

using namespace voctest::school;
using namespace voctest::reports;
using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

class Explain : public ::testing::Test {
 protected:
  TempDir dir;
  StateArrays catalogue = ArchivedTest{}.arrays();

  // The first profession from `first` whose gates, for grade 4, a woman and
  // school level 2, say what `fits` asks for.
  int profession_where(bool (*fits)(const GateVerdict&), int first = 1) const {
    for (int i = first; i <= kProfessions; ++i) {
      if (catalogue.entry[static_cast<size_t>(i)][0] == '\0') continue;  // vacant
      if (fits(check_gates(catalogue.entry[static_cast<size_t>(i)], {4, "F", 2}))) return i;
    }
    return 0;
  }
  ArchiveReport report(const ArchivedTest& test) {
    test.write(dir, "ana.krk");
    return read_archive_report(dir.file("ana.krk"));
  }
};

TEST_F(Explain, GatedByStudyGradeSexOrSchoolLevel) {
  const ArchiveReport r = report({.sex = 2, .school_level = 2, .study_grade = 4});
  const struct {
    bool (*fits)(const GateVerdict&);
    const char* says;
  } cases[] = {
      {[](const GateVerdict& v) { return !v.study && v.sex && v.school; },
       "ou mais (de 0 a 9); o grau de estudo deste aluno é 4"},
      {[](const GateVerdict& v) { return v.study && !v.sex && v.school; },
       "o catálogo não a sugere a alunas; o teste é de uma aluna"},
      {[](const GateVerdict& v) { return v.study && v.sex && !v.school; }, "; a escolaridade deste aluno é 2"},
  };
  for (const auto& c : cases) {
    const int index = profession_where(c.fits);
    ASSERT_NE(index, 0) << c.says;
    const std::string text = joined(explain_profession(r, index));
    EXPECT_NE(text.find("fora da lista: não recebe pontos"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
  // The demand in words, with the digit the student's grade is set against.
  const int study = profession_where([](const GateVerdict& v) { return !v.study && v.sex && v.school; });
  const int demand = check_gates(catalogue.entry[static_cast<size_t>(study)], {4, "F", 2}).study_digit;
  EXPECT_NE(joined(explain_profession(r, study)).find("exige grau de estudo " + std::to_string(demand) + " ou mais"),
            std::string::npos);
}

TEST_F(Explain, ClearedByAnExclusionFilterWithItsQuestionAndAnswer) {
  // Filter 3: a 2 for question 16 clears professions 26-45.
  const int index = profession_where([](const GateVerdict& v) { return v.passes(); }, 26);
  ASSERT_GE(index, 26);
  ASSERT_LE(index, 45);
  const ArchiveReport r = report({.sex = 2, .school_level = 2, .study_grade = 4, .low = {{16, 2}}});
  const std::string text = joined(explain_profession(r, index));
  EXPECT_NE(text.find("filtros de exclusão"), std::string::npos) << text;
  EXPECT_NE(text.find("filtro 3, resposta abaixo de 4: pede interesse (resposta 4 ou mais) nestas questões, e este "
                      "aluno respondeu menos:\n      16-Gosta de Biologia? resposta 2"),
            std::string::npos)
      << text;
}

TEST_F(Explain, RankedWithItsPlaceScoreAndQuestions) {
  const ArchiveReport r = report({});
  const RankedProfession& third = r.ranked[2];
  const std::string text = joined(explain_profession(r, third.index));
  EXPECT_NE(text.find("3º lugar de 50: " + std::to_string(static_cast<int>(third.score)) + " pontos, sucesso " +
                      percent_text(third.percent) + " %"),
            std::string::npos)
      << text;
  // The same reasons as the list gives the third place, against the whole list.
  const QuestionPoints& best = r.reasons[2].most_for[0];
  EXPECT_NE(text.find("a favor (as questões que mais a separam das outras profissões da lista):\n    " + best.text +
                      " resposta " + std::to_string(best.answer)),
            std::string::npos)
      << text;
  std::string listed;
  for (const std::string& line : question_lines(r.reasons[2])) listed += line + "\n";
  EXPECT_NE(text.find(listed), std::string::npos) << text;
  EXPECT_NE(text.find("diante do 4º lugar: "), std::string::npos) << text;
  EXPECT_EQ(text.find("atenção"), std::string::npos) << "the stored scores are the rescored ones";
}

TEST_F(Explain, VacantIndexAndTheHighGradeBlock) {
  const ArchiveReport r = report({.school_level = 1, .study_grade = 8});
  EXPECT_EQ(explain_profession(r, 110), (std::vector<std::string>{"Profissão 110  (nível Superior) no teste ana:",
                                                                  "  fora da lista: índice vago do catálogo"}));
  const int index = profession_where([](const GateVerdict& v) { return v.sex; }, 151);
  ASSERT_LE(index, 187);
  EXPECT_NE(joined(explain_profession(r, index)).find("grau de estudo 8 acima de 6"), std::string::npos)
      << joined(explain_profession(r, index));
}

}  // namespace
