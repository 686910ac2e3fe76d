#pragma once

#include <array>
#include <cstdint>

// One scoring rule: the profile position it examines, the rating slot it
// compares with that digit and the weight of its points.
struct Rule {
  std::uint8_t position;
  std::uint8_t answer;
  std::uint8_t weight;
};

inline constexpr int kRuleCount = 880;

// The rules in the order the scoring run applies them.
extern const std::array<Rule, kRuleCount> kRules;
