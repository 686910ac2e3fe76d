/*
 * The first phase is checked in two halves: the ladder that turns a favourable and an unfavourable
 * sum into a grade from 0 to 9, and the dialogue that fills those sums from thirty yes/no answers.
 * Each answer adds its question's weight to one of the two sums, so a complete phase always shares
 * out 176 points. Layout tests queue fewer answers than there are questions, and the phase stops
 * with ScriptExhausted at the question to be inspected.
 */
#include "questionnaire/study_profile.h"
#include "common/program.h"

#include <string>
#include <tuple>
#include <vector>

#include "base/cp850.h"
#include "content/study_profile_data.h"
#include "questionnaire/title_bar.h"
#include "tests/questionnaire/questionnaire_fixture.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::questionnaire;

namespace {

struct Band {
  int lowest, highest;
  float grade;
};

// The bands join without gaps from 0 to 176, so both sides of each step are tried. For example,
// 113 against 63 is a ratio of about 1.79 and stays at 5, while 114 against 62 is about 1.84,
// passes 1.8 and gives 6.
TEST(GradeLadder, BandsOfTheFavourableSum) {
  // Every question answered once: U = 176 - F.
  const std::vector<Band> bands = {{0, 29, 0},   {30, 43, 1},   {44, 65, 2},   {66, 76, 3},   {77, 87, 4},  {88, 88, 4},
                                   {89, 113, 5}, {114, 132, 6}, {133, 145, 7}, {146, 159, 8}, {160, 176, 9}};
  for (const Band& b : bands) {
    for (int f = b.lowest; f <= b.highest; ++f) {
      EXPECT_EQ(study_grade_from_sums(static_cast<float>(f), static_cast<float>(176 - f)), b.grade) << "F = " << f;
    }
  }
}

struct SumsCase {
  float favourable, unfavourable, grade;
};

// The rows with zeros cover sums that have no ratio: nothing on either side counts as a tie and
// gives 4, one point for study alone gives 9, and one against it alone gives 0.
TEST(GradeLadder, ProductsAreExact) {
  // 1.8f x 5 and 1.3f x 10 lie just below 9 and 13; a product rounded to
  // single precision would make them equal and give 5 and 4.
  const std::vector<SumsCase> cases = {
      {9, 5, 6}, {18, 10, 6}, {10, 13, 3}, {20, 26, 3}, {0, 0, 4}, {50, 50, 4}, {1, 0, 9}, {0, 1, 0},
  };
  for (const SumsCase& c : cases) {
    EXPECT_EQ(study_grade_from_sums(c.favourable, c.unfavourable), c.grade) << c.favourable << " : " << c.unfavourable;
  }
}

// The ladder test's 176 - F rests on this total, so a changed weight must fail here. Both text
// lines of a question also have to be convertible to code page 850.
TEST(StudyQuestionTable, WeightsAddUpTo176) {
  int total = 0;
  for (const StudyQuestion& q : kStudyQuestionTable) {
    total += q.weight;
    EXPECT_NO_THROW(cp850(q.first));
    EXPECT_NO_THROW(cp850(q.second));
  }
  EXPECT_EQ(total, 176);
}

class StudyProfile : public QuestionnaireTest {
 protected:
  StudyProfile() {
    console.set_colour(0, 7);
    console.clear_screen();
    draw_questionnaire_title(console);
  }
  void answer(const std::string& keys) {
    for (char k : keys) platform.press(std::string(1, k));
  }
  // The answer to each question that speaks for study, or against it.
  static std::string answers(bool for_study) {
    std::string keys;
    for (const StudyQuestion& q : kStudyQuestionTable) {
      // The two comparisons are read before the "?": for a question whose yes speaks against
      // study, for_study = true gives false == true and so 'n', and for_study = false gives 's'.
      keys += (q.favours == SpeaksForStudy::yes) == for_study ? 's' : 'n';
    }
    return keys;
  }
};

struct PhaseCase {
  std::string keys;
  float favourable, unfavourable, grade;
};

// Thirty times S collects 82 points for study and thirty times n the other 94, which fall in the
// bands of grades 4 and 5.
TEST_F(StudyProfile, WholePhaseGivesTheGrade) {
  const std::vector<PhaseCase> cases = {
      {answers(true), 176, 0, 9},
      {answers(false), 0, 176, 0},
      {std::string(30, 'S'), 82, 94, 4},
      {std::string(30, 'n'), 94, 82, 5},
  };
  for (const PhaseCase& c : cases) {
    QuestionnaireState fresh;
    fresh.sound_base = 100;
    // No case expects 7, so a grade that the phase failed to replace would show.
    fresh.study_grade = 7;  // as read from the file
    // The sums and the answer count must start from zero, since the phase adds to them and the
    // previous case left its totals.
    state = fresh;
    answer(c.keys);
    study_profile_questions(console, state);
    EXPECT_EQ(state.study_sums.favourable, c.favourable) << c.keys;
    EXPECT_EQ(state.study_sums.unfavourable, c.unfavourable) << c.keys;
    EXPECT_EQ(state.study_grade, c.grade) << c.keys;
    EXPECT_EQ(state.answer_count, 30);
  }
}

TEST_F(StudyProfile, HeadingFirstWindowAndTone) {
  EXPECT_THROW(study_profile_questions(console, state), ScriptExhausted);
  EXPECT_EQ(text(2, 1, 18), "    PRIMEIRA FASE ");
  EXPECT_EQ(bg(2, 1), 3);
  EXPECT_EQ(fg(2, 5), 11);
  EXPECT_EQ(text(1, 20, 28), "TESTE VOCACIONAL: PROFISSÕES");
  ASSERT_FALSE(platform.tones.empty());
  EXPECT_EQ(platform.tones[0].frequency, 5000);
  EXPECT_EQ(text(5, 35, 1), "┌");
  EXPECT_EQ(fg(5, 35), 14);
  EXPECT_EQ(bg(10, 50), 3);
  EXPECT_EQ(bg(4, 34), 0);
}

struct PlaceCase {
  int answered;
  std::vector<std::tuple<int, int, std::string>> lines;  // row, column, text
  int prompt_row, prompt_col, background;
};

// After n answers the phase stops at question n + 1. The prompt rows 12, 18 and 13 are the window
// bases 7, 13 and 8 plus 5.
TEST_F(StudyProfile, QuestionsOneTwoAndThreeInTheirWindows) {
  const std::vector<PlaceCase> cases = {
      {0, {{8, 46, "01-Gosta de Estudar?"}}, 12, 47, 3},
      {1, {{12, 14, "02-Possui condições Financeiras ou"}, {13, 20, "Familiar para estudar?"}}, 18, 22, 5},
      {2, {{7, 41, "03-Pretende fazer ou fez"}, {8, 48, "Faculdade?"}}, 13, 47, 3},
  };
  for (const PlaceCase& c : cases) {
    state = QuestionnaireState{};
    answer(std::string(static_cast<size_t>(c.answered), 's'));
    EXPECT_THROW(study_profile_questions(console, state), ScriptExhausted);
    for (const auto& [r, col, line] : c.lines) {
      // The length is taken after conversion because "õ" and "ç" are two bytes in UTF-8 but one
      // cell on the screen.
      EXPECT_EQ(text(r, col, static_cast<int>(cp850(line).size())), line) << "question " << c.answered + 1;
      EXPECT_EQ(fg(r, col), 14);
      EXPECT_EQ(bg(r, col), c.background);
    }
    EXPECT_EQ(text(c.prompt_row, c.prompt_col, 19), "(S: Sim     N: Não)") << "question " << c.answered + 1;
  }
}

TEST_F(StudyProfile, FirstLineTabFillsTheWindowWithItsColour) {
  answer("s");
  EXPECT_THROW(study_profile_questions(console, state), ScriptExhausted);
  // Columns 11-13 of row 12, passed by the tab to question 2's text.
  EXPECT_EQ(text(12, 11, 3), "   ");
  EXPECT_EQ(bg(12, 11), 5);
  EXPECT_EQ(fg(12, 11), 14);
}

// Two questions are answered first, so Esc arrives at the third; the one beep comes from leaving,
// as answers sound through tones.
TEST_F(StudyProfile, EscEndsThePhase) {
  answer("sn");
  platform.press("\x1b");
  EXPECT_THROW(study_profile_questions(console, state), EndProgram);
  EXPECT_EQ(platform.beeps, 1);
}

}  // namespace
