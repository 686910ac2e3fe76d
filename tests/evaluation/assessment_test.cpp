#include "evaluation/assessment.h"

#include <gtest/gtest.h>

#include <limits>

#include "content/assessment_texts.h"
#include "tests/evaluation/evaluation_fixture.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::evaluation;

namespace {

using StudentAssessment = EvaluationTest;

TEST_F(StudentAssessment, TextForEachGradeInTheInnerBox) {
  const struct {
    float grade;
    int row;
    const char* line;
  } cases[] = {
      {9, 15, "Aluno Muito Bom/ Exepcional/Chance"}, {9, 19, "curso que desejar"},
      {8, 15, "   Aluno Bom / Boa chance de"},       {7, 17, "Pública (apenas em curso de pouca"},
      {6, 16, "não terminar a faculdade. Dificil"},  {5, 18, "Bom para cursos regulares de Uni-"},
      {4, 15, "Aluno Fraco. Terá alguma dificul-"},  {3, 18, "cursos muito fracos-particulares. "},
      {2, 19, "Chance de muita repetência"},         {1, 19, "ma de repetência e desistência"},
      {0, 15, "Aluno Péssimo.  Muito  desinteres-"}, {0, 17, "terminará o 2 grau.  NÃo entra até"},
  };
  for (const auto& c : cases) {
    state.study_grade = c.grade;
    student_assessment(console, state);
    const std::string line = c.line;
    // The line, then the box's blanks up to its right border at column 45.
    EXPECT_EQ(screen_text(console, c.row, 11, 35), line + std::string(34 - cp850(line).size(), ' ') + "\xE2\x94\x82")
        << c.grade;
  }
}

TEST_F(StudentAssessment, TwoBoxesInTheirColours) {
  state.study_grade = 9;
  student_assessment(console, state);
  std::string dashes;
  for (int i = 0; i < 34; ++i) dashes += "─";
  EXPECT_EQ(screen_text(console, 13, 9, 36), "┌" + dashes + "┐");
  EXPECT_EQ(screen_text(console, 14, 9, 2), "│┌");
  EXPECT_EQ(screen_text(console, 20, 10, 1), "└");
  EXPECT_EQ(attr_bg(console.screen().at(13, 20).attr), 0);
  const Cell text = console.screen().at(15, 11);
  EXPECT_EQ(attr_fg(text.attr), 10);
  EXPECT_EQ(attr_bg(text.attr), 5);
  EXPECT_EQ(count_tones(platform, 2000), 1);
  EXPECT_EQ(console.foreground(), 1);
  EXPECT_EQ(console.background(), 7);
}

TEST_F(StudentAssessment, GradeThatIsNoWholeNumberDrawsEmptyBoxes) {
  for (float grade : {9.5f, 10.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    state.study_grade = grade;
    student_assessment(console, state);
    for (int row = 15; row <= 19; ++row) EXPECT_EQ(screen_text(console, row, 11, 34), std::string(34, ' ')) << grade;
    EXPECT_EQ(screen_text(console, 14, 10, 1), "┌");
  }
}

TEST_F(StudentAssessment, WillModeDrawsNothing) {
  state.study_grade = 9;
  state.will_mode = 1;
  const Screen before = console.screen();
  student_assessment(console, state);
  EXPECT_EQ(console.screen(), before);
  EXPECT_TRUE(platform.tones.empty());
}

TEST(AssessmentTexts, EveryLineIsCodePage850AndFitsTheBox) {
  for (const auto& text : kAssessmentTexts) {
    for (std::string_view line : text) EXPECT_LE(cp850(line).size(), 34u) << line;
  }
  for (std::string_view line : kAssessmentWithheld) EXPECT_LE(cp850(line).size(), 34u) << line;
}

}  // namespace
