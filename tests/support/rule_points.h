#pragma once

// The scoring taken apart rule by rule, for the tests and benchmarks that
// check the sums against what each rule gives: the product adds the rules
// up without keeping them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "content/rule_table.h"
#include "scoring/scoring.h"

// What each rule of a run gave each profession.
class RulePoints {
 public:
  RulePoints() : points_(static_cast<std::size_t>(kRuleCount) * kProfessions) {}
  // Rule r (0-based, in table order), profession i (1..215).
  float at(int rule, int index) const {
    return points_[static_cast<std::size_t>(rule) * kProfessions + static_cast<std::size_t>(index - 1)];
  }
  float* rule(int r) { return points_.data() + static_cast<std::size_t>(r) * kProfessions; }

 private:
  std::vector<float> points_;
};

// What each rule of the whole table gives one profession (1..215), from
// rule_points; nothing for one that fails the gates.
inline std::array<float, kRuleCount> rule_points_of(const ScoringProfiles& profiles, int index,
                                                    const Ratings& ratings) {
  std::array<float, kRuleCount> points{};
  const auto i = static_cast<std::size_t>(index - 1);
  if (index < 1 || i >= profiles.count || profiles.gate_mask[i] == 0) return points;
  for (std::size_t r = 0; r < points.size(); ++r) {
    const Rule& rule = kRules[r];
    points[r] = rule_points(profiles.digits[rule.position][i], ratings[rule.answer], static_cast<float>(rule.weight));
  }
  return points;
}

// The scores after the first `rules` rules, applied one by one through
// score_rule as the evaluation's run once added them; each rule's points
// (from rule_points_of) kept in `points` when it is given.
inline Scores scores_rule_by_rule(const ScoringProfiles& profiles, const Ratings& ratings, RulePoints* points = nullptr,
                                  int rules = kRuleCount) {
  const int count = std::clamp(rules, 0, kRuleCount);
  Scores scores{};
  std::array<float, kProfessions> rule_digits{};
  for (int r = 0; r < count; ++r) {
    const Rule& rule = kRules[static_cast<std::size_t>(r)];
    score_rule(profiles, static_cast<float>(rule.position), ratings[rule.answer], static_cast<float>(rule.weight),
               rule_digits.data(), scores.data() + 1);
  }
  if (points) {
    for (int i = 1; i <= static_cast<int>(profiles.count); ++i) {
      const std::array<float, kRuleCount> each = rule_points_of(profiles, i, ratings);
      for (int r = 0; r < count; ++r) points->rule(r)[i - 1] = each[static_cast<std::size_t>(r)];
    }
  }
  return scores;
}
