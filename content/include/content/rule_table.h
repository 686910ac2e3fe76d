#pragma once

#include <array>
#include <cstdint>

namespace voctest::content {

// One scoring rule: the profile position it examines, the rating slot it
// compares with that digit and the weight of its points.
struct Rule {
  std::uint8_t position;
  std::uint8_t answer;
  std::uint8_t weight;
};

inline constexpr int kRuleCount = 880;

// The points of a rule for one profession: 10 × weight when the profile
// digit equals the answer, plus weight × (9 - the distance between them);
// so at most 19 × weight.
inline constexpr float kMatchPointsPerWeight = 10;
inline constexpr float kMostDistance = 9;
inline constexpr float kMostPointsPerWeight = kMatchPointsPerWeight + kMostDistance;

// The rules in the order the scoring run applies them.
extern const std::array<Rule, kRuleCount> kRules;

}  // namespace voctest::content
