#pragma once

// The scoring taken apart rule by rule, for the tests and benchmarks that
// check the sums against what each rule gives: the product adds the rules
// up without keeping them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "content/rule_table.h"
#include "scoring/scoring.h"

// What each rule of a run gave each profession.
class RulePoints {
 public:
  RulePoints() : points_(static_cast<std::size_t>(voctest::content::kRuleCount) * voctest::base::kProfessions) {}
  // Rule r (0-based, in table order), profession i (1..215).
  float at(int rule, int index) const {
    return points_[static_cast<std::size_t>(rule) * voctest::base::kProfessions + static_cast<std::size_t>(index - 1)];
  }
  float* rule(int r) { return points_.data() + static_cast<std::size_t>(r) * voctest::base::kProfessions; }

 private:
  std::vector<float> points_;
};

// What each rule of the whole table gives one profession (1..215), from
// rule_points; nothing for one that fails the gates.
inline std::array<float, voctest::content::kRuleCount> rule_points_of(const voctest::scoring::ScoringProfiles& profiles,
                                                                      int index,
                                                                      const voctest::scoring::Ratings& ratings) {
  std::array<float, voctest::content::kRuleCount> points{};
  if (!profiles.holds(index) || profiles.gate_mask[index - 1] == 0) return points;
  for (std::size_t r = 0; r < points.size(); ++r) {
    const voctest::content::Rule& rule = voctest::content::kRules[r];
    points[r] = voctest::scoring::rule_points(profiles.digits[rule.position][index - 1], ratings[rule.answer],
                                              static_cast<float>(rule.weight));
  }
  return points;
}

namespace rule_points_detail {

inline std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float float_of(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// One rule's points for every profession, kept and added up: rule_points
// with the gate as a mask on its bits and no branch, so that the loop runs
// in vector lanes as the product's does.
[[gnu::noinline]] inline void add(const voctest::scoring::ScoringProfiles& profiles, const float* digits, float answer,
                                  float weight, float* given, float* sums) {
  const std::uint32_t match_bits = bits_of(voctest::content::kMatchPointsPerWeight * weight);
  for (std::size_t i = 0; i < profiles.count; ++i) {
    const float d = digits[i];
    const float bonus = float_of((d == answer ? match_bits : 0u) & profiles.gate_mask[i]);
    const float near =
        float_of(bits_of(weight * (voctest::content::kMostDistance - std::fabs(d - answer))) & profiles.gate_mask[i]);
    given[i] = bonus + near;
    sums[i] += bonus;
    sums[i] += near;
  }
}

}  // namespace rule_points_detail

// The scores after the first `rules` rules, applied one by one through
// score_rule as the evaluation's run once added them. With `points`, each
// rule's points are kept there (rule_points, as rule_points_of gives them)
// and the scores are their sums, in the same order.
inline voctest::scoring::Scores scores_rule_by_rule(const voctest::scoring::ScoringProfiles& profiles,
                                                    const voctest::scoring::Ratings& ratings,
                                                    RulePoints* points = nullptr,
                                                    int rules = voctest::content::kRuleCount) {
  if (!points) return voctest::scoring::score_rule_by_rule(profiles, ratings, rules);
  const int count = std::clamp(rules, 0, voctest::content::kRuleCount);
  voctest::scoring::Scores scores{};
  for (int r = 0; r < count; ++r) {
    const voctest::content::Rule& rule = voctest::content::kRules[r];
    rule_points_detail::add(profiles, profiles.digits[rule.position].data(), ratings[rule.answer],
                            static_cast<float>(rule.weight), points->rule(r), scores.data() + 1);
  }
  return scores;
}
