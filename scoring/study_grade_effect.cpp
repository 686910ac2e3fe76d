#include "scoring/study_grade_effect.h"

#include <algorithm>

#include "content/exclusion_table.h"
#include "scoring/exclusions.h"
#include "scoring/ranking.h"

namespace voctest::scoring {

using namespace content;

std::vector<GradeRemoval> removed_by_study_grade(std::span<const std::string> entries, const Ratings& ratings,
                                                 const ScoringGates& capacity, int places) {
  // No profile digit demands more than 9, so the gate lets every one by.
  ScoringGates open = capacity;
  open.study_grade = 9;
  return removed_by_study_grade(entries, ratings, capacity, places, score_test(entries, ratings, open));
}

std::vector<GradeRemoval> removed_by_study_grade(std::span<const std::string> entries, const Ratings& ratings,
                                                 const ScoringGates& capacity, int places, Scores scores) {
  std::vector<GradeRemoval> removed;
  // A grade at the filter's bound leaves its professions in.
  apply_exclusions(entries, ratings, std::min(capacity.study_grade, kHighStudyGrade), scores);
  const std::vector<int> order = rank_scores(scores);
  const std::size_t shown = std::min(order.size(), static_cast<std::size_t>(std::max(places, 0)));
  for (std::size_t k = 0; k < shown; ++k) {
    const int index = order[k];
    const GateVerdict gate = check_gates(entries[index], capacity);
    if (!gate.study) {
      removed.push_back({index, static_cast<int>(k + 1), GradeRemoval::By::minimum});
    } else if (capacity.study_grade > kHighStudyGrade && index >= kHighGradeFirst && index <= kHighGradeLast) {
      removed.push_back({index, static_cast<int>(k + 1), GradeRemoval::By::filter});
    }
  }
  return removed;
}

const char* removal_code(GradeRemoval::By by) { return by == GradeRemoval::By::minimum ? "minimo" : "filtro"; }

}  // namespace voctest::scoring
