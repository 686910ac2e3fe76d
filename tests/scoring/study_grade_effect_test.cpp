#include "scoring/study_grade_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "content/catalogue.h"
#include "content/exclusion_table.h"
#include "scoring/exclusions.h"
#include "scoring/ranking.h"
#include "scoring/reasons.h"

using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;

namespace {

std::vector<std::string> catalogue_entries() {
  StateArrays catalogue(kLauncherEntries);
  build_catalogue(catalogue);
  return {catalogue.entry.begin(), catalogue.entry.begin() + kProfessions + 1};
}

// What the Capacity list holds: the scores after the gates and every filter.
Scores capacity_list(const std::vector<std::string>& entries, const Ratings& ratings, const ScoringGates& gates) {
  Scores s = score_test(entries, ratings, gates);
  apply_exclusions(entries, ratings, gates.study_grade, s);
  return s;
}

TEST(StudyGradeEffect, NamesWhatTheGateAndTheFilterTookFromTheFirstTwenty) {
  const std::vector<std::string> entries = catalogue_entries();
  std::mt19937 random(13);
  int by_minimum = 0;
  int by_filter = 0;
  for (const float grade : {0.0f, 2.0f, 4.0f, 6.0f, 7.0f, 9.0f}) {
    for (int n = 0; n < 6; ++n) {
      // Random answers, and answers that a profession of 151-187 would give by its own profile.
      Ratings ratings{};
      for (int q = 1; q <= kAptitudeQuestions; ++q)
        ratings[q] = static_cast<float>(std::uniform_int_distribution<int>(3, 9)(random));
      if (n >= 4) {
        ScoringProfiles profiles;
        load_profiles(profiles, entries, {9, "", 0});
        for (int q = 1; q <= kAptitudeQuestions; ++q)
          ratings[q] = static_cast<float>(ideal_answers(profiles, n == 4 ? 155 : 170, q).front());
      }
      ratings[143] = 1;
      const ScoringGates gates{grade, n % 2 ? "M" : "F", 1};
      const std::vector<GradeRemoval> removed = removed_by_study_grade(entries, ratings, gates, kBestShown);
      const Scores listed = capacity_list(entries, ratings, gates);
      // Without both: the gate at 9 (no profile asks more), the filters at grade 6.
      ScoringGates open = gates;
      open.study_grade = 9;
      Scores without = score_test(entries, ratings, open);
      apply_exclusions(entries, ratings, kHighStudyGrade, without);
      const std::vector<int> order = rank_scores(without);
      std::vector<int> expected;
      for (std::size_t k = 0; k < order.size() && k < static_cast<std::size_t>(kBestShown); ++k)
        if (listed[static_cast<std::size_t>(order[k])] == 0) expected.push_back(order[k]);
      std::vector<int> got;
      for (const GradeRemoval& g : removed) {
        got.push_back(g.index);
        EXPECT_EQ(order[static_cast<std::size_t>(g.place - 1)], g.index);
        const GateVerdict gate = check_gates(entries[static_cast<std::size_t>(g.index)], gates);
        if (g.by == GradeRemoval::By::minimum) {
          EXPECT_GT(gate.study_digit, grade) << g.index;
          ++by_minimum;
        } else {
          EXPECT_TRUE(gate.study);
          EXPECT_GT(grade, kHighStudyGrade);
          EXPECT_GE(g.index, kHighGradeFirst);
          EXPECT_LE(g.index, kHighGradeLast);
          ++by_filter;
        }
      }
      EXPECT_EQ(got, expected) << "grade " << grade;
      if (grade == 9) {
        EXPECT_TRUE(std::none_of(removed.begin(), removed.end(),
                                 [](const GradeRemoval& g) { return g.by == GradeRemoval::By::minimum; }));
      }
    }
  }
  EXPECT_GT(by_minimum, 0);
  EXPECT_GT(by_filter, 0);
  EXPECT_STREQ(removal_code(GradeRemoval::By::minimum), "minimo");
  EXPECT_STREQ(removal_code(GradeRemoval::By::filter), "filtro");
}

}  // namespace
