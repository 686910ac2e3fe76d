/*
 * Checks the scoring functions against each other over the same six answer sets. The fixture fills
 * one EvaluationState with a catalogue, made-up ratings and the two gate values. The tests then
 * compare the pure score_test with apply_rule run on a console, with the points of single rules,
 * and with a digit table that serves two sets of gates. Scores are floats compared exactly, so the
 * routes must agree to the last bit.
 */
#include "scoring/scoring.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/console.h"
#include "common/platform/headless.h"
#include "content/catalogue.h"
#include "content/rule_table.h"
#include "evaluation/evaluation_state.h"
#include "evaluation/scoring_progress.h"
#include "tests/support/headless_console.h"
#include "tests/support/ring.h"
#include "tests/support/rule_points.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;
using namespace voctest::evaluation;

namespace {

// Question 5 in the first set is rated (5 * 7 + 3) % 10 = 8; in the set with fractions the same
// question becomes 8.3.
struct AnswerSet {
  const char* what;
  int multiplier;  // answer q is (q * multiplier + offset) % 10
  int offset;
  float study_grade;
  const char* sex;
  float school_level;
  int rules;           // fewer than the table: a run broken off by Esc
  float fraction = 0;  // added to every fifth answer, as a damaged file may hold them
};

const AnswerSet kAnswerSets[] = {
    {"capacity, woman, level 2", 7, 3, 6, "F", 2, kRuleCount},
    {"capacity, man, level 3, low grade", 3, 1, 2, "M", 3, kRuleCount},
    {"will mode", 7, 3, kWillStudyGrade, "F", 2, kRuleCount},
    {"no sex letter, no school level", 1, 0, 5, "", 0, kRuleCount},
    {"broken off after rule 437", 7, 3, 6, "M", 1, 437},
    {"answers with fractions", 7, 3, 6, "F", 2, kRuleCount, 0.3f},
};

class PureScoring : public HeadlessConsoleTest, public ::testing::WithParamInterface<AnswerSet> {
 protected:
  EvaluationState state;

  void SetUp() override {
    // No keys are scripted here, while applying rules polls the keyboard. The limit has to lie far
    // above the number of rules, or the script would count as exhausted in the middle of a run.
    platform.idle_poll_limit = 1'000'000;
    StateArrays launcher(kLauncherEntries);
    build_catalogue(launcher);
    for (int i = 1; i <= kProfessions; ++i)
      state.arrays.entry[static_cast<size_t>(i)] = launcher.entry[static_cast<size_t>(i)];
    const AnswerSet& set = GetParam();
    for (int q = 1; q <= 180; ++q) state.rating(q) = static_cast<float>((q * set.multiplier + set.offset) % 10);
    for (int q = 5; q <= 180; q += 5) state.rating(q) += set.fraction;
    // Written after both loops, so neither the pattern nor the fraction can overwrite the school
    // level.
    state.rating(kSchoolLevelSlot) = set.school_level;
    state.study_grade = set.study_grade;
    state.sex_letter = set.sex;
  }

  // Reads the gates back from the state, so the pure functions get the same three values that
  // apply_rule finds there.
  ScoringGates gates() const { return {state.study_grade, state.sex_letter, state.arrays.rating[kSchoolLevelSlot]}; }
};

TEST_P(PureScoring, GivesTheScoresOfTheRunWithItsProgressScreen) {
  const AnswerSet& set = GetParam();
  // A broken-off set stops here and in score_test at the same count, so the 437 case compares two
  // partial runs.
  for (int r = 0; r < set.rules; ++r) {
    const Rule& rule = kRules[static_cast<size_t>(r)];
    apply_rule(console, state, rule.position, state.rating(rule.answer), rule.weight);
  }
  const auto pure = score_test(state.arrays.entry, state.arrays.rating, gates(), set.rules);
  int positive = 0;
  for (int i = 1; i <= kProfessions; ++i) {
    EXPECT_EQ(pure[static_cast<size_t>(i)], state.arrays.score[static_cast<size_t>(i)])
        << set.what << ", profession " << i;
    positive += pure[static_cast<size_t>(i)] > 0;
  }
  EXPECT_GT(positive, 20) << set.what;  // the gates leave a real list to compare
}

TEST_P(PureScoring, PointsOfEachRuleAddUpToTheScore) {
  const AnswerSet& set = GetParam();
  RulePoints points;
  ScoringProfiles profiles;
  // The profiles take in the gates at loading; later calls on them need no gates of their own.
  load_profiles(profiles, state.arrays.entry, gates());
  const auto scores = scores_rule_by_rule(profiles, state.arrays.rating, &points, set.rules);
  const auto whole_run = score_test(profiles, state.arrays.rating);
  for (int i = 1; i <= kProfessions; ++i) {
    // Covers all rules for one profession, even in the broken-off set. The first set.rules entries
    // must match the partial run, and the whole array must add up to the full run.
    const std::array<float, kRuleCount> one = rule_points_of(profiles, i, state.arrays.rating);
    float sum = 0;
    float whole_sum = 0;
    for (int r = 0; r < kRuleCount; ++r) {
      if (r < set.rules) {
        // Added in rule order, because float sums depend on the order and the comparison below is
        // exact.
        sum += points.at(r, i);
        EXPECT_EQ(one[static_cast<size_t>(r)], points.at(r, i))
            << set.what << ", rule " << r + 1 << ", profession " << i;
      }
      whole_sum += one[static_cast<size_t>(r)];
    }
    EXPECT_EQ(sum, scores[static_cast<size_t>(i)]) << set.what << ", profession " << i;
    EXPECT_EQ(whole_sum, whole_run[static_cast<size_t>(i)]) << set.what << ", profession " << i;
  }
}

// The tool adds the points up once and scores both modes from them: the
// same as the rules one by one under either mode's gates.
TEST_P(PureScoring, OneTableScoresEitherModeAsTheRulesOneByOne) {
  const AnswerSet& set = GetParam();
  ScoringProfiles profiles;
  load_profiles(profiles, state.arrays.entry, gates());
  const std::optional<DigitPoints> table = digit_points(state.arrays.rating, set.rules);
  // The set with fractions must yield no table, and its test ends at the next line.
  ASSERT_EQ(table.has_value(), set.fraction == 0) << set.what << ": only whole answers add up into a table";
  if (!table) return;
  // Computed once, before the loop changes the gates. It must not depend on the gates in the
  // profiles, since both rounds reuse it.
  const Scores open = open_scores(profiles, *table);
  ScoringGates will = gates();
  will.study_grade = kWillStudyGrade;
  for (const ScoringGates& g : {gates(), will}) {
    // Changes the gates of the loaded profiles in place, so both calls below see the same ones.
    set_gates(profiles, state.arrays.entry, g);
    const Scores one_by_one = scores_rule_by_rule(profiles, state.arrays.rating, nullptr, set.rules);
    const Scores from_table = gated_scores(profiles, open);
    for (int i = 1; i <= kProfessions; ++i)
      EXPECT_EQ(from_table[static_cast<size_t>(i)], one_by_one[static_cast<size_t>(i)])
          << set.what << ", study grade " << g.study_grade << ", profession " << i;
    // Scoring straight from the table must equal the two steps of open_scores and gated_scores.
    EXPECT_EQ(score_test(profiles, *table), from_table) << set.what;
  }
}

INSTANTIATE_TEST_SUITE_P(AnswerSets, PureScoring, ::testing::ValuesIn(kAnswerSets));

}  // namespace
