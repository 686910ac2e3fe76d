/*
 * Drives the second phase with queued keys on the headless console and reads back the screen,
 * tones, beeps and ratings. A script that stops short ends in ScriptExhausted, which leaves the
 * screen at the prompt that was waiting; Esc at a prompt ends in EndProgram, and a full script
 * lets aptitude_questions return. The order is sex, analysis, then the questions, so a test of a
 * later prompt first queues the keys for the earlier ones.
 */
#include "questionnaire/aptitude_questions.h"
#include "common/program.h"

#include <string>
#include <vector>

#include "base/cp850.h"
#include "content/aptitude_data.h"
#include "tests/questionnaire/questionnaire_fixture.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::questionnaire;

namespace {

TEST(AptitudeTexts, NumberedAndFitRowThree) {
  for (int n = 1; n <= kAptitudeQuestions; ++n) {
    const std::string_view text = kAptitudeQuestionTexts[n];
    EXPECT_TRUE(text.starts_with(std::to_string(n) + "-")) << text;
    // From column 2 (column 5 for the first) without wrapping.
    EXPECT_LE(cp850(text).size(), n == 1 ? 76u : 79u) << text;
  }
  // This text fills the row to its limit: from column 2, 79 characters end at column 80.
  EXPECT_EQ(kAptitudeQuestionTexts[178].size(), 79u);
}

class AptitudeQuestions : public QuestionnaireTest {};

TEST_F(AptitudeQuestions, SexPromptScreen) {
  EXPECT_THROW(aptitude_questions(console, state), ScriptExhausted);
  EXPECT_EQ(text(1, 20, 28), "TESTE VOCACIONAL: PROFISSÕES");
  EXPECT_EQ(text(2, 1, 17), "    SEGUNDA FASE ");
  EXPECT_EQ(fg(2, 5), 14);
  EXPECT_EQ(bg(2, 1), 5);
  EXPECT_EQ(text(5, 1, 39), "    Sexo:      M: Masc        F: Fem   ");
  EXPECT_EQ(fg(5, 5), 14);
  EXPECT_EQ(bg(5, 1), 4);
  for (int r = 8; r <= 25; ++r) EXPECT_EQ(bg(r, 40), 0) << r;
  ASSERT_EQ(platform.tones.size(), 1u);
  EXPECT_EQ(platform.tones[0].frequency, 200);
}

TEST_F(AptitudeQuestions, AnalysisPromptScreen) {
  keys({"m"});
  EXPECT_THROW(aptitude_questions(console, state), ScriptExhausted);
  EXPECT_EQ(text(11, 6, 63), "Deseja Teste com ANALISE:      D: Detalhada        R: Rapida   ");
  EXPECT_EQ(fg(11, 6), 14);
  EXPECT_EQ(bg(11, 6), 1);
  EXPECT_EQ(text(9, 2, 1), "┌");
  EXPECT_EQ(fg(9, 2), 0);
  EXPECT_EQ(text(13, 70, 1), "┘");
  EXPECT_EQ(platform.tones.size(), 2u);
}

// The sex prompt passes over x, Enter and 1 until m or f comes, in either case. The analysis
// prompt refuses none of the keys tried: r or R gives 1, while d, Enter, space and x give 0.
struct PromptCase {
  std::vector<std::string> keys;  // up to the analysis choice
  float sex, analysis_mode;
};

TEST_F(AptitudeQuestions, SexAndAnalysisKeys) {
  const std::vector<PromptCase> cases = {
      {{"x", "\r", "1", "f", "d"}, 2, 0},
      {{"F", "D"}, 2, 0},
      {{"M", "\r"}, 1, 0},
      {{"m", " "}, 1, 0},
      {{"m", "r"}, 1, 1},
      {{"f", "R"}, 2, 1},
      {{"m", "x"}, 1, 0},
  };
  for (const PromptCase& c : cases) {
    // Console and platform carry over from case to case, so the tones are cleared for the count of
    // two below, one for each prompt.
    state = QuestionnaireState{};
    platform.tones.clear();
    keys(c.keys);
    EXPECT_THROW(aptitude_questions(console, state), ScriptExhausted);
    EXPECT_EQ(state.rating(kSexSlot), c.sex) << c.keys.front() << c.keys.back();
    EXPECT_EQ(state.analysis_mode, c.analysis_mode) << c.keys.back();
    EXPECT_EQ(platform.tones.size(), 2u);  // refused keys are silent
    EXPECT_EQ(state.rating(kRunStageSlot), 0);
  }
}

TEST_F(AptitudeQuestions, EscAtEitherPrompt) {
  for (const std::vector<std::string>& ks : {std::vector<std::string>{"\x1b"}, {"f", "\x1b"}}) {
    keys(ks);
    EXPECT_THROW(aptitude_questions(console, state), EndProgram);
  }
  // One beep for each Esc, over both scripts.
  EXPECT_EQ(platform.beeps, 2);
}

TEST_F(AptitudeQuestions, FirstAndSecondQuestionScreens) {
  keys({"f", "d"});
  EXPECT_THROW(aptitude_questions(console, state), ScriptExhausted);
  EXPECT_EQ(text(1, 20, 28), "TESTE VOCACIONAL: PROFISSÕES");
  EXPECT_EQ(text(1, 73, 8), "Lorvanes");
  EXPECT_EQ(row(2), blanks(80));
  EXPECT_EQ(row(3), "    1-Gosta de Matemáticas?" + blanks(53));
  EXPECT_EQ(fg(3, 5), 14);
  for (int col : {1, 80}) EXPECT_EQ(bg(3, col), 4);
  EXPECT_EQ(text(7, 3, 4), "Qual");

  state = QuestionnaireState{};
  keys({"f", "d", "7"});
  EXPECT_THROW(aptitude_questions(console, state), ScriptExhausted);
  EXPECT_EQ(row(3), " 2-Acha Matemática facil?" + blanks(55));
  // The corner that held the name now counts the questions left: 180 - 1 = 179.
  EXPECT_EQ(text(1, 73, 8), "R: 179  ");
  EXPECT_EQ(state.rating(1), 7);
}

TEST_F(AptitudeQuestions, AllQuestionsInOrder) {
  keys({"m", "d"});
  // The digit is q % 10, so question 2 gets 2. The school-level question gets 3 instead, which
  // must turn up both in its own rating and in kSchoolLevelSlot.
  for (int q = 1; q <= kAptitudeQuestions; ++q) keys({q == kSchoolLevelQuestion ? "3" : std::to_string(q % 10)});
  aptitude_questions(console, state);
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    EXPECT_EQ(state.rating(q), q == kSchoolLevelQuestion ? 3.0f : static_cast<float>(q % 10)) << q;
  }
  EXPECT_EQ(state.rating(kSchoolLevelSlot), 3);
  EXPECT_EQ(state.rating(kSexSlot), 1);
  EXPECT_EQ(text(1, 73, 8), "R: 0    ");
  EXPECT_EQ(platform.keys_left(), 0u);
}

}  // namespace
