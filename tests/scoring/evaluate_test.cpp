#include "scoring/evaluate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "scoring/answered_test.h"

using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;

namespace {

// A test of the catalogue answered in detail, every rating whole.
StateArrays answered(float grade = 6, int sex = 2, int school_level = 2) {
  QuestionnaireAnswers a;
  a.study_grade = grade;
  a.sex = sex;
  for (int q = 1; q <= kAptitudeQuestions; ++q) a.ratings[q] = static_cast<float>((q * 7 + 3) % 10);
  a.ratings[kSchoolLevelQuestion] = static_cast<float>(school_level);
  return answered_test(a);
}

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST(Evaluate, AnObserverStopsTheRunWithTheRulesBeforeIt) {
  const StateArrays test = answered();
  for (const int stop_at : {1, 2, 440, 880}) {
    int calls = 0;
    EvaluateOptions how;
    how.observer = [&](int rule) {
      EXPECT_EQ(rule, ++calls);
      return rule != stop_at;
    };
    const Evaluation e = evaluate(test, Mode::capacity, how);
    EXPECT_EQ(calls, stop_at);
    EXPECT_EQ(e.rules_applied, stop_at - 1);
    EXPECT_TRUE(e.stopped());
    const Scores expected = score_test(test.entry, test.rating, gates_of(test.rating, Mode::capacity), stop_at - 1);
    EXPECT_TRUE(e.scores == expected) << "stopped at " << stop_at;
  }
  const Evaluation whole = evaluate(test, Mode::capacity);
  EXPECT_FALSE(whole.stopped());
  EXPECT_TRUE(whole.scores == score_test(test.entry, test.rating, gates_of(test.rating, Mode::capacity)));
}

TEST(Evaluate, EveryProfessionIsListedOrKeptOutByAGateOrAFilter) {
  for (const Mode mode : {Mode::capacity, Mode::will}) {
    const StateArrays test = answered(8, 1, 3);
    const Evaluation e = evaluate(test, mode);
    EXPECT_EQ(e.gates.study_grade, mode == Mode::will ? 9.0f : 8.0f);
    EXPECT_EQ(e.gates.sex_letter, "M");
    int gated = 0, filtered = 0;
    for (const Excluded& x : e.excluded) {
      EXPECT_FALSE(contains(e.ranked.places, x.index)) << x.index;
      if (!x.gates.passes()) {
        ++gated;
        EXPECT_EQ(e.scores[static_cast<std::size_t>(x.index)], 0) << x.index;
      } else {
        ++filtered;
        EXPECT_FALSE(x.filters.empty());
      }
    }
    EXPECT_GT(gated, 0);
    EXPECT_GT(filtered, 0) << "grade 8 clears 151-187";
    EXPECT_EQ(e.ranked.places.size() + e.excluded.size(), std::size_t{kProfessions});
    EvaluateOptions without;
    without.with_exclusions = false;
    EXPECT_TRUE(evaluate(test, mode, without).excluded.empty());

    // The list: its places in order, percentages from the first place's score.
    ASSERT_EQ(e.ranked.list.size(), static_cast<std::size_t>(list_length(e.ranked.places.size(), false)));
    for (const ListedPlace& p : e.ranked.list) {
      EXPECT_EQ(p.index, e.ranked.places[static_cast<std::size_t>(p.place - 1)]);
      EXPECT_EQ(p.score, e.rescored_listed[static_cast<std::size_t>(p.index)]);
      EXPECT_EQ(p.percent, success_percentage(p.place, p.score, success_divisor(e.ranked.list.front().score)));
    }
  }
}

TEST(Evaluate, TellsTheModeOfTheStoredScores) {
  const StateArrays test = answered(5);
  const Evaluation capacity = evaluate(test, Mode::capacity);
  const Evaluation will = evaluate(test, Mode::will);
  ASSERT_FALSE(capacity.scores == will.scores) << "grade 5 closes professions that Will mode opens";

  struct Case {
    const char* label;
    Scores stored;
    StoredMode mode;
  };
  Scores junk = capacity.scores;
  junk[1] += 1;
  const Case cases[] = {
      {"capacity", capacity.scores, StoredMode::capacity},
      {"capacity after the filters", capacity.rescored_listed, StoredMode::capacity},
      {"will", will.scores, StoredMode::will},
      {"will after the filters", will.rescored_listed, StoredMode::will},
      {"neither", junk, StoredMode::mismatch},
  };
  for (const Case& c : cases) {
    StateArrays stored = test;
    std::copy(c.stored.begin(), c.stored.end(), stored.score.begin());
    EvaluateOptions how;
    how.list_stored = true;
    const Evaluation e = evaluate(stored, Mode::capacity, how);
    ASSERT_TRUE(e.stored_mode) << c.label;
    EXPECT_EQ(*e.stored_mode, c.mode) << c.label;
    // Stored Will-mode scores are explained in Will mode; the list is that of the stored scores.
    EXPECT_EQ(e.mode, c.mode == StoredMode::will ? Mode::will : Mode::capacity) << c.label;
    const RankedList of_stored = rank_test(test.entry, test.rating, 5, c.stored);
    EXPECT_TRUE(e.ranked.listed == of_stored.listed) << c.label;
    EXPECT_TRUE(e.ranked.places == of_stored.places) << c.label;
  }
}

TEST(Evaluate, ExplainsTheFirstPlacesOnRequest) {
  const StateArrays test = answered();
  EXPECT_FALSE(evaluate(test, Mode::capacity).reasons);
  EvaluateOptions how;
  how.with_reasons = true;
  how.with_signs = true;
  const Evaluation e = evaluate(test, Mode::capacity, how);
  ASSERT_TRUE(e.reasons);
  ASSERT_EQ(e.explained.size(), static_cast<std::size_t>(kReasonThresholds.explained_places));
  for (std::size_t p = 0; p < e.explained.size(); ++p) {
    const PlaceExplained& why = e.explained[p];
    EXPECT_EQ(e.reasons->professions[p], e.ranked.list[p].index);
    EXPECT_EQ(why.expected_for.size(), why.strongest.most_for.size());
    EXPECT_EQ(why.expected_against.size(), why.strongest.most_against.size());
    EXPECT_TRUE(why.has_next);
    ScoringProfiles profiles;
    load_profiles(profiles, test.entry, e.gates);
    const int index = e.ranked.list[p].index;
    const Firmness direct = firmness(profiles, test.entry, test.rating, e.gates, test.rating[kStudyGradeSlot], index,
                                     e.ranked.list[p + 1].index);
    EXPECT_EQ(why.firmness.ahead, direct.ahead) << p;
    EXPECT_EQ(why.firmness.tie, direct.tie) << p;
    EXPECT_EQ(why.firmness.moves.size(), direct.moves.size()) << p;
    for (std::size_t k = 0; k < why.strongest.most_for.size(); ++k)
      EXPECT_EQ(why.ideal_for[k], ideal_answers(profiles, index, why.strongest.most_for[k].question));
    ASSERT_EQ(why.ideal_against.size(), why.strongest.most_against.size());
  }
  // The study grade's effect and Will mode's first places, as their own calls give them.
  const std::vector<GradeRemoval> removed =
      removed_by_study_grade(test.entry, test.rating, gates_of(test.rating, Mode::capacity), kBestShown);
  ASSERT_EQ(e.removed_by_grade.size(), removed.size());
  for (std::size_t k = 0; k < removed.size(); ++k) {
    EXPECT_EQ(e.removed_by_grade[k].index, removed[k].index);
    EXPECT_EQ(e.removed_by_grade[k].place, removed[k].place);
    EXPECT_EQ(e.removed_by_grade[k].by, removed[k].by);
  }
  const Evaluation will = evaluate(test, Mode::will);
  ASSERT_EQ(e.will_first.size(), static_cast<std::size_t>(kWillFirstShown));
  for (std::size_t k = 0; k < e.will_first.size(); ++k) {
    EXPECT_EQ(e.will_first[k].index, will.ranked.list[k].index);
    EXPECT_EQ(e.will_first[k].score, will.ranked.list[k].score);
    EXPECT_EQ(e.will_first[k].percent, will.ranked.list[k].percent);
  }
}

}  // namespace
