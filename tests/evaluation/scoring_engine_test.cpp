/*
 * Exercises the scoring rules one call at a time through apply_rule and as a whole run through
 * apply_all_rules. A rule compares one profile digit of a profession with an answer, turns the
 * distance into points, multiplies them by the weight and adds them to the score, provided that
 * the profession passes the gates for study grade, sex and school level. The count in
 * state.progress_count ties the calls into a run: 0 starts a new one, which reads the entries
 * again and draws the progress frame, and 880 completes the bar. Tests that change an entry
 * therefore clear the count or use a new state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "common/console.h"
#include "common/platform/headless.h"
#include "common/program.h"
#include "common/screen.h"
#include "common/state_file.h"
#include "content/catalogue.h"
#include "content/rule_table.h"
#include "evaluation/evaluation_state.h"
#include "evaluation/scoring_progress.h"
#include "tests/support/headless_console.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

// Points of one rule of weight 1, by the distance between digit and answer.
constexpr int kPointsByDistance[10] = {19, 8, 7, 6, 5, 4, 3, 2, 1, 0};

// An entry whose profile holds `fill` except at the given positions.
std::string entry_with(const std::map<int, char>& digits, char fill = '0') {
  // The name takes 17 characters and the '+' sits at index 17, so profile position p is at index
  // 17 + p: position 1 at 18, position 84 at 101, the last of 102 bytes.
  std::string e = "Teste------------+" + std::string(84, fill);
  for (const auto& [position, ch] : digits) e[static_cast<size_t>(17 + position)] = ch;
  return e;
}

// The launcher's catalogue, indices 1..215.
void load_catalogue(StateArrays& arrays) {
  // The catalogue is built in a scratch set of arrays of the launcher's size, and only the entry
  // texts are copied, so scores and ratings already in `arrays` stay as they are.
  StateArrays launcher(kLauncherEntries);
  build_catalogue(launcher);
  for (int i = 1; i <= kProfessions; ++i) arrays.entry[static_cast<size_t>(i)] = launcher.entry[static_cast<size_t>(i)];
}

// Each test gets its own state with a progress count of 0, so its first rule starts a run. The
// accessors return references, which lets a test use them both to set up a value and to check it.
class ScoringEngine : public HeadlessConsoleTest {
 protected:
  EvaluationState state;

  // 9 is the highest digit a profile can hold, so the study gate at position 27 lets every
  // profession in unless a test lowers the grade.
  void SetUp() override { state.study_grade = 9; }

  float& score(int i) { return state.arrays.score[static_cast<size_t>(i)]; }
  float& digit(int i) { return state.arrays.rule_digit[static_cast<size_t>(i)]; }
  std::string& entry(int i) { return state.arrays.entry[static_cast<size_t>(i)]; }

  // Every call raises the progress count by one whatever the rule says, so repeating one rule is
  // enough to move the progress display.
  void run_rules(int count, float position = 1, float answer = 0, float weight = 1) {
    for (int k = 0; k < count; ++k) apply_rule(console, state, position, answer, weight);
  }
};

::testing::AssertionResult colours(const Cell& c, int fg, int bg) {
  if (attr_fg(c.attr) == fg && attr_bg(c.attr) == bg) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "colours " << attr_fg(c.attr) << "," << attr_bg(c.attr) << " instead of "
                                       << fg << "," << bg;
}

TEST_F(ScoringEngine, PointsFollowTheDistanceBetweenDigitAndAnswer) {
  // Profession d + 1 holds digit d at position 5, so one call tests all ten digits against the
  // same answer. The entries must be in place before the first call, which is when they are read.
  for (int d = 0; d <= 9; ++d) entry(d + 1) = entry_with({{5, static_cast<char>('0' + d)}});
  for (const float weight : {3.0f, 20.0f}) {
    for (int a = 0; a <= 9; ++a) {
      // Scores add up over the calls, so each check looks at the gain alone. For digit 4, answer 6
      // and weight 3 the distance is 2, which is worth 7 points, so the gain is 21.
      std::vector<float> before(state.arrays.score.begin(), state.arrays.score.end());
      apply_rule(console, state, 5, static_cast<float>(a), weight);
      for (int d = 0; d <= 9; ++d) {
        EXPECT_EQ(score(d + 1) - before[static_cast<size_t>(d + 1)],
                  weight * static_cast<float>(kPointsByDistance[std::abs(d - a)]))
            << "digit " << d << " answer " << a << " weight " << weight;
        EXPECT_EQ(digit(d + 1), static_cast<float>(d));
      }
    }
  }
}

// A profession is open when its study digit is not above the grade, its sex digit is not 1 for "F"
// or 2 for "M", and its school digit is not below the school level. Each row varies one of these
// gates and leaves the others open.
struct GateCase {
  const char* what;
  char study_digit, sex_digit, school_digit;  // profile digits 27, 64, 26
  float study_grade;
  const char* sex;
  float school_level;
  bool scored;
};

TEST_F(ScoringEngine, GatesKeepUnreachableProfessionsAtZero) {
  const GateCase cases[] = {
      {"study digit equal to the grade", '5', '0', '0', 5, "", 0, true},
      {"study digit above the grade", '6', '0', '0', 5, "", 0, false},
      {"grade 0 lets only study digit 0 in", '0', '0', '0', 0, "", 0, true},
      {"grade 0 against study digit 1", '1', '0', '0', 0, "", 0, false},
      {"Will mode grade 9", '9', '0', '0', 9, "", 0, true},
      {"closed to women", '5', '1', '0', 9, "F", 0, false},
      {"closed to women, male student", '5', '1', '0', 9, "M", 0, true},
      {"closed to men", '5', '2', '0', 9, "M", 0, false},
      {"closed to men, female student", '5', '2', '0', 9, "F", 0, true},
      {"no sex given, digit 1", '5', '1', '0', 9, "", 0, true},
      {"no sex given, digit 2", '5', '2', '0', 9, "", 0, true},
      {"school digit below the level", '0', '0', '2', 9, "", 3, false},
      {"school digit equal to the level", '0', '0', '3', 9, "", 3, true},
      {"school digit 4 compared raw", '0', '0', '4', 9, "", 4, true},
      {"no school level given", '0', '0', '0', 9, "", 0, true},
  };
  for (const GateCase& c : cases) {
    // The new state also sets the progress count back to 0, without which the entry written next
    // would not be read.
    state = EvaluationState{};
    entry(1) = entry_with({{1, '7'}, {27, c.study_digit}, {64, c.sex_digit}, {26, c.school_digit}});
    state.study_grade = c.study_grade;
    state.sex_letter = c.sex;
    state.rating(188) = c.school_level;
    apply_rule(console, state, 1, 7, 2);
    // Digit 7 meets answer 7 at weight 2, so an open profession gets 19 * 2 = 38.
    EXPECT_EQ(score(1), c.scored ? 38.0f : 0.0f) << c.what;
    EXPECT_EQ(digit(1), 7.0f) << c.what;  // the digit is taken whether or not the gates pass
  }
}

TEST_F(ScoringEngine, PositionTwentySixReadsFourAsOne) {
  entry(1) = entry_with({{26, '4'}, {30, '4'}});
  entry(2) = entry_with({{26, '3'}});
  state.rating(188) = 3;  // the raw 4 passes gate D where a 1 would not
  apply_rule(console, state, 26, 1, 20);
  EXPECT_EQ(digit(1), 1.0f);
  // The 4 counts as 1 and matches answer 1 exactly: 19 * 20 = 380. The 3 of the second entry is 2
  // away and earns 7 points per unit of weight.
  EXPECT_EQ(score(1), 380.0f);
  EXPECT_EQ(digit(2), 3.0f);
  EXPECT_EQ(score(2), 20.0f * 7);

  // Elsewhere a 4 stays 4.
  apply_rule(console, state, 30, 4, 1);
  EXPECT_EQ(digit(1), 4.0f);
  EXPECT_EQ(score(1), 380.0f + 19);
}

TEST_F(ScoringEngine, NonDigitsCountAsZeroAndVacantEntriesAreScored) {
  entry(1) = entry_with({{3, 'x'}});
  entry(2) = entry_with({{3, '-'}});
  // entry(3) stays 102 zero bytes, as a vacant index of the catalogue.
  apply_rule(console, state, 3, 0, 2);
  // All three read as digit 0, which matches answer 0 exactly: 19 * 2 = 38.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(digit(i), 0.0f) << i;
    EXPECT_EQ(score(i), 38.0f) << i;
  }
}

TEST_F(ScoringEngine, PositionOutsideProfileKeepsTheLastDigits) {
  entry(1) = entry_with({{84, '7'}});
  apply_rule(console, state, 84, 7, 1);
  ASSERT_EQ(score(1), 19.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // None of these lies in 1..84, and NaN fails every comparison, so a range check has to be
  // written so that NaN ends up outside.
  for (const float position : {0.0f, 85.0f, -3.0f, 1e30f, -1e30f, nan}) {
    apply_rule(console, state, position, 7, 1);
    EXPECT_EQ(digit(1), 7.0f) << position;
  }
  // The first call and the six positions outside the profile each add 19, because the digit 7
  // taken at position 84 is still compared with answer 7.
  EXPECT_EQ(score(1), 19.0f * 7);
}

TEST_F(ScoringEngine, DamagedAnswerOrWeightIsSafe) {
  entry(1) = entry_with({{2, '5'}});
  entry(2) = entry_with({{2, '5'}, {64, '2'}});  // closed to men
  state.sex_letter = "M";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const float v : {nan, inf, -inf, 1e30f, -1e30f}) {
    apply_rule(console, state, 2, v, 1);
    apply_rule(console, state, 2, 5, v);
  }
  EXPECT_EQ(digit(1), 5.0f);
  EXPECT_EQ(score(2), 0.0f);  // a profession that fails a gate is not touched, whatever the answer
  // What the odd values left in this score is not checked. Starting from 0, an ordinary rule must
  // add exactly 19, which shows that they have no effect on later calls.
  score(1) = 0;
  apply_rule(console, state, 2, 5, 1);
  EXPECT_EQ(score(1), 19.0f);
}

// The profiles and gates are taken at the first rule of a run; a new run,
// or a grade, sex or school level changed within one, is seen at once.
TEST_F(ScoringEngine, EachRunReadsTheCurrentEntriesAndGates) {
  entry(1) = entry_with({{1, '7'}, {27, '5'}});
  apply_rule(console, state, 1, 7, 1);
  ASSERT_EQ(score(1), 19.0f);

  // The grade drops below study digit 5 in the middle of the run, so the score stays at 19.
  state.study_grade = 4;
  apply_rule(console, state, 1, 7, 1);
  EXPECT_EQ(score(1), 19.0f);
  state.study_grade = 9;
  // The profile's sex digit is 0, so "M" closes nothing and the score rises to 38.
  state.sex_letter = "M";
  apply_rule(console, state, 1, 7, 1);
  EXPECT_EQ(score(1), 38.0f);

  entry(1) = entry_with({{1, '2'}, {64, '2'}});
  // Clearing the count is what makes the changed entry visible; the gates are then taken from its
  // new digits too.
  state.progress_count = 0;
  apply_rule(console, state, 1, 2, 1);
  EXPECT_EQ(digit(1), 2.0f);
  EXPECT_EQ(score(1), 38.0f);  // closed to men
  state.sex_letter = "F";
  apply_rule(console, state, 1, 2, 1);
  EXPECT_EQ(score(1), 38.0f + 19);

  // A count that does not follow on from the last call starts afresh.
  entry(1) = entry_with({{1, '6'}});
  state.progress_count = 500;
  apply_rule(console, state, 1, 6, 1);
  EXPECT_EQ(digit(1), 6.0f);
  EXPECT_EQ(score(1), 38.0f + 19 + 19);

  // Another test in memory, mid-run.
  EvaluationState other;
  other.study_grade = 9;
  // With the same count, this state would seem to follow on from the last call, so the engine has
  // to notice that it is a different state and read its entries.
  other.progress_count = state.progress_count;
  other.arrays.entry[1] = entry_with({{1, '3'}});
  apply_rule(console, other, 1, 3, 1);
  EXPECT_EQ(other.arrays.rule_digit[1], 3.0f);
  EXPECT_EQ(other.arrays.score[1], 19.0f);
}

TEST_F(ScoringEngine, FirstCallDrawsTheProgressFrame) {
  run_rules(1);
  // Frame corners and sides in red on black.
  EXPECT_EQ(
      text(13, 20, 43), "┌" + [] {
        std::string s;
        for (int k = 0; k < 41; ++k) s += "─";
        return s;
      }() + "┐");
  EXPECT_EQ(text(16, 20, 1), "└");
  EXPECT_EQ(text(16, 62, 1), "┘");
  EXPECT_TRUE(colours(cell(13, 20), 4, 0));
  for (const int row : {14, 15}) {
    EXPECT_EQ(text(row, 20, 1), "│");
    EXPECT_EQ(text(row, 62, 1), "│");
    EXPECT_TRUE(colours(cell(row, 20), 4, 0));
    EXPECT_TRUE(colours(cell(row, 62), 4, 0));
    // The scale's blanks: column 19 stays white.
    EXPECT_EQ(text(row, 19, 1), " ");
    EXPECT_TRUE(colours(cell(row, 19), 1, 7));
    // The first bar cell, then the unfilled bar.
    EXPECT_EQ(text(row, 21, 1), "▓");
    EXPECT_TRUE(colours(cell(row, 21), 4, 0));
    EXPECT_EQ(text(row, 22, 40), [] {
      std::string s;
      for (int k = 0; k < 40; ++k) s += "░";
      return s;
    }());
    EXPECT_TRUE(colours(cell(row, 22), 14, 4));
    EXPECT_TRUE(colours(cell(row, 61), 14, 4));
  }
  EXPECT_EQ(text(14, 18, 1), "0");
  EXPECT_EQ(text(14, 63, 3), "100");
  EXPECT_TRUE(colours(cell(14, 18), 1, 7));
  EXPECT_TRUE(colours(cell(14, 63), 1, 7));
  EXPECT_EQ(text(15, 18, 1), "%");
  EXPECT_EQ(text(15, 63, 2), " %");
  EXPECT_TRUE(colours(cell(15, 63), 1, 7));
  EXPECT_TRUE(colours(cell(15, 64), 1, 7));
  EXPECT_EQ(text(17, 34, 13), " PROCESSANDO ");
  EXPECT_TRUE(colours(cell(17, 34), 11, 7));
  EXPECT_TRUE(colours(cell(17, 46), 11, 7));

  // One call of 880 is 0.1136 percent, shown with two decimals.
  EXPECT_EQ(text(6, 53, 24), "  Completado:    0.11 % ");
  EXPECT_TRUE(colours(cell(6, 53), 14, 4));
  EXPECT_TRUE(colours(cell(6, 76), 14, 4));
  EXPECT_EQ(state.progress_count, 1.0f);
  EXPECT_EQ(console.foreground(), 4);
  EXPECT_EQ(console.background(), 0);
}

TEST_F(ScoringEngine, PercentageAndBarAdvanceOverTheRun) {
  struct Step {
    int calls;  // calls made so far
    const char* percentage;
    int last_bar_column;
  };
  // The percentage is cut, not rounded: 7 / 880 is 0.795 and shows as 0.79. The bar starts at
  // column 21 and gains a cell every 22 calls, so 440 calls reach column 21 + 20 = 41 and 879
  // still stop at 60.
  const Step steps[] = {{7, "  0.79", 21},   {21, "  2.38", 21},  {22, "  2.50", 22},
                        {440, " 50.00", 41}, {879, " 99.88", 60}, {880, "100.00", 61}};
  int done = 0;
  for (const Step& s : steps) {
    run_rules(s.calls - done);
    done = s.calls;
    EXPECT_EQ(text(6, 68, 6), s.percentage) << s.calls;
    for (const int row : {14, 15}) {
      EXPECT_EQ(text(row, s.last_bar_column, 1), "▓") << s.calls;
      // Column 61 is the last cell of the bar; the next one belongs to the frame.
      if (s.last_bar_column < 61) {
        EXPECT_EQ(text(row, s.last_bar_column + 1, 1), "░") << s.calls;
      }
    }
  }
  EXPECT_EQ(text(14, 21, 41), [] {
    std::string s;
    for (int k = 0; k < 41; ++k) s += "▓";
    return s;
  }());

  // A new run, its count cleared, draws the frame again.
  state.progress_count = 0;
  run_rules(1);
  EXPECT_EQ(text(14, 21, 2), "▓░");
  EXPECT_EQ(text(6, 68, 6), "  0.11");
}

TEST_F(ScoringEngine, OtherKeysAreConsumedWithoutEffect) {
  entry(1) = entry_with({{1, '6'}});
  platform.press("x");
  platform.press("\r");
  run_rules(2, 1, 6, 1);
  EXPECT_EQ(platform.keys_left(), 0u);
  EXPECT_EQ(score(1), 38.0f);
  EXPECT_EQ(state.progress_count, 2.0f);
}

TEST_F(ScoringEngine, EscSavesTheScoresSoFarAndEndsTheProgram) {
  // Every profession is given the same digit, so that the first and the last record of the saved
  // file can both be checked.
  for (int i = 1; i <= kProfessions; ++i) entry(i) = entry_with({{1, '6'}});
  state.run_stage() = 2;
  state.rating(kStudyGradeSlot) = 9;
  run_rules(22, 1, 6, 1);
  // The key is queued only now because each call looks at the keyboard; queued earlier, Esc would
  // end the run at the first rule.
  platform.press("\x1b");
  EXPECT_THROW(apply_rule(console, state, 1, 6, 1), EndProgram);

  // The interrupted call added no points; the state file holds those of the 22 before it.
  EXPECT_EQ(score(1), 22.0f * 19);
  // The call is counted before the key is acted on and the points come after that, hence 23 calls
  // but the points of 22.
  EXPECT_EQ(state.progress_count, 23.0f);
  EXPECT_EQ(platform.beeps, 1);
  EXPECT_EQ(console.foreground(), 7);
  EXPECT_EQ(console.background(), 0);
  for (int r = 1; r <= kRows; ++r) EXPECT_EQ(screen_row(console, r), std::string(80, ' ')) << r;

  StateArrays saved(kProfessions);
  read_state_file(console, saved);
  EXPECT_EQ(saved.rating[kRunStageSlot], 3.0f);
  EXPECT_EQ(saved.score[1], 22.0f * 19);
  EXPECT_EQ(saved.score[215], 22.0f * 19);
}

// Sum of all weights of the table: 170·1 + 99·2 + 178·3 + 48·4 + 89·5 +
// 10·6 + 175·7 + 2·8 + 108·9 + 20 = 3832.
constexpr float kWeightSum = 3832;

TEST_F(ScoringEngine, WholeRunOnUniformProfiles) {
  struct Case {
    char digit;
    float answer;
    float expected;
  };
  const Case cases[] = {
      {'3', 3, 19 * kWeightSum},  // every rule an exact match: the highest possible score
      {'3', 5, 7 * kWeightSum},
      {'0', 9, 0},
      // Rule 746 reads the 4 of position 26 as 1: 19·20 there, distance 3 elsewhere.
      {'4', 1, 19 * 20 + 6 * (kWeightSum - 20)},
  };
  for (const Case& c : cases) {
    state = EvaluationState{};
    state.study_grade = 9;
    for (int i = 1; i <= kProfessions; ++i) entry(i) = entry_with({}, c.digit);
    // Only the answers 1 to 180 are filled. Slot 188, the school level, stays 0, so the gate on
    // position 26 is open for every digit used here.
    for (int q = 1; q <= 180; ++q) state.rating(q) = c.answer;
    apply_all_rules(console, state);
    // The rule counts in the sum above, 170 + 99 + 178 + 48 + 89 + 10 + 175 + 2 + 108 + 1, also
    // come to 880.
    EXPECT_EQ(state.progress_count, 880.0f);
    EXPECT_EQ(score(1), c.expected) << c.digit << " " << c.answer;
    EXPECT_EQ(score(215), c.expected) << c.digit << " " << c.answer;
  }
}

// The score of one profession, summed rule by rule from the entry text
// and the point table.
float expected_score(const std::string& entry, const EvaluationState& s) {
  auto digit_at = [&](int k) {
    const char c = entry[static_cast<size_t>(17 + k)];
    return c >= '0' && c <= '9' ? c - '0' : 0;
  };
  const int grade = static_cast<int>(s.study_grade);
  const int level = static_cast<int>(s.arrays.rating[188]);
  // The school gate uses the digit as it stands, so a 4 at position 26 passes level 2; it is read
  // as 1 only when points are given below.
  if (digit_at(27) > grade || (digit_at(64) == 1 && s.sex_letter == "F") ||
      (digit_at(64) == 2 && s.sex_letter == "M") || digit_at(26) < level) {
    return 0;
  }
  float total = 0;
  for (const Rule& r : kRules) {
    int d = digit_at(r.position);
    if (r.position == 26 && d == 4) d = 1;
    const int a = static_cast<int>(s.arrays.rating[r.answer]);
    total += static_cast<float>(r.weight * kPointsByDistance[std::abs(d - a)]);
  }
  return total;
}

TEST_F(ScoringEngine, WholeRunOnTheCatalogue) {
  load_catalogue(state.arrays);
  // 7 and 10 share no factor, so any ten questions in a row get ten different answers: 0, 7, 4, 1,
  // 8, 5, 2, 9, 6, 3 for the first ten.
  for (int q = 1; q <= 180; ++q) state.rating(q) = static_cast<float>((q * 7 + 3) % 10);
  state.rating(143) = 2;
  state.rating(188) = 2;
  state.study_grade = 6;
  state.sex_letter = "F";
  apply_all_rules(console, state);

  int scored = 0, gated = 0;
  for (int i = 1; i <= kProfessions; ++i) {
    const float expected = expected_score(entry(i), state);
    EXPECT_EQ(score(i), expected) << "profession " << i;
    (expected > 0 ? scored : gated) += 1;
  }
  // The answers reach both kinds, so both halves of the comparison count.
  EXPECT_GT(scored, 50);
  // Without these minimums the comparison would still pass if the gates shut out every profession
  // or none.
  EXPECT_GT(gated, 10);
}

}  // namespace
