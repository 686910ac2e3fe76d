#include "scoring/scoring.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/number_format.h"
#include "base/slots.h"

namespace voctest::scoring {

using namespace base;
using namespace content;

namespace {

constexpr std::size_t kProfileStart = 17;  // profile digit k is character 18 + k, at offset 17 + k

// The value of a profile character; anything but a digit (a vacant or
// unset entry) counts as 0.
int digit_of(std::uint32_t ch) {
  const std::uint32_t value = ch - std::uint32_t{'0'};
  return static_cast<int>(value) * static_cast<int>(value <= 9);  // no branch: it runs in vector lanes
}

// What a rule reads in a profile character, by its byte: digit_of as a
// float, looked up rather than computed for the 18,000 of a test.
constexpr std::array<float, 256> kDigitValue = [] {
  std::array<float, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<float>(c - '0');
  return t;
}();
// And at the school digit, whose 4 a rule reads as 1.
constexpr std::array<float, 256> kSchoolDigitValue = [] {
  std::array<float, 256> t = kDigitValue;
  t['4'] = 1;
  return t;
}();

// Float bits, as std::bit_cast would give them; g++ 12 vectorises this form only.
std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float float_of(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Masks rather than branches (which professions pass follows no pattern a
// predictor learns, and the loop vectorises); a failing profession gets +0
// even where a damaged answer makes the points NaN.
void add_points(const ScoringProfiles& run, const float* digits, float answer, float weight, float* rule_digits,
                float* scores) {
  const std::uint32_t match_bits = bits_of(kMatchPointsPerWeight * weight);
  for (std::size_t i = 0; i < run.count; ++i) {
    const float d = digits[i];
    rule_digits[i] = d;
    const std::uint32_t match = d == answer ? match_bits : 0u;
    const float distance = weight * (9.0f - std::fabs(d - answer));
    const float bonus = float_of(match & run.gate_mask[i]);
    const float near = float_of(bits_of(distance) & run.gate_mask[i]);
    scores[i] += bonus;
    scores[i] += near;
  }
}

}  // namespace

std::string sex_letter_of(float sex, const std::string& previous) {
  if (sex == 1) return "M";
  if (sex == 2) return "F";
  return previous;
}

int profile_digit(const std::string& entry, int k) {
  if (entry.size() < static_cast<std::size_t>(kEntryLength) || k < 1 || k > kProfileDigits) return 0;
  return digit_of(static_cast<unsigned char>(entry[kProfileStart + static_cast<std::size_t>(k)]));
}

GateVerdict check_gates(const std::string& entry, const ScoringGates& gates) {
  GateVerdict v;
  v.study_digit = profile_digit(entry, kStudyDigit);
  v.sex_digit = profile_digit(entry, kSexDigit);
  v.school_digit = profile_digit(entry, kSchoolDigit);
  v.study = !(static_cast<float>(v.study_digit) > gates.study_grade);                                        // gate A
  v.sex = !(v.sex_digit == 1 && gates.sex_letter == "F") && !(v.sex_digit == 2 && gates.sex_letter == "M");  // B, C
  v.school = !(static_cast<float>(v.school_digit) < gates.school_level);                                     // gate D
  return v;
}

void load_profiles(ScoringProfiles& profiles, std::span<const std::string> entries, const ScoringGates& gates) {
  profiles.count = entries.empty() ? 0 : std::min<std::size_t>(entries.size() - 1, kProfessions);
  // Column by column, so that the table is written in order; an entry cut
  // short reads as one without digits.
  static constexpr unsigned char kNoDigits[kEntryLength] = {};
  std::array<const unsigned char*, kProfessions> profile{};
  for (std::size_t i = 0; i < profiles.count; ++i) {
    const std::string& entry = entries[i + 1];
    profile[i] = entry.size() >= static_cast<std::size_t>(kEntryLength)
                     ? reinterpret_cast<const unsigned char*>(entry.data()) + kProfileStart
                     : kNoDigits;
  }
  for (int k = 1; k <= kProfileDigits; ++k) {
    std::array<float, kProfessions>& column = profiles.digits[k];
    const auto& value = k == kSchoolDigit ? kSchoolDigitValue : kDigitValue;
    for (std::size_t i = 0; i < profiles.count; ++i) column[i] = value[profile[i][k]];
  }
  set_gates(profiles, entries, gates);
}

void set_gates(ScoringProfiles& profiles, std::span<const std::string> entries, const ScoringGates& gates) {
  for (std::size_t i = 0; i < profiles.count; ++i)
    profiles.gate_mask[i] = check_gates(entries[i + 1], gates).passes() ? ~std::uint32_t{0} : 0;
}

void score_rule(const ScoringProfiles& profiles, float position, float answer, float weight, float* rule_digits,
                float* scores) {
  const int p = round_to_int(position);
  // A position outside the profile scores the digits of the last rule.
  const bool in_profile = p >= 1 && p <= kProfileDigits;
  const float* digits = in_profile ? profiles.digits[p].data() : rule_digits;
  add_points(profiles, digits, answer, weight, rule_digits, scores);
}

Scores score_test(const ScoringProfiles& profiles, const Ratings& ratings, int rules) {
  const int count = std::clamp(rules, 0, kRuleCount);
  if (const std::optional<DigitPoints> table = digit_points(ratings, count)) return score_test(profiles, *table);
  return score_rule_by_rule(profiles, ratings, count);
}

Scores score_rule_by_rule(const ScoringProfiles& profiles, const Ratings& ratings, int rules) {
  const int count = std::clamp(rules, 0, kRuleCount);
  Scores scores{};
  std::array<float, kProfessions> rule_digits{};
  for (int r = 0; r < count; ++r) {
    const Rule& rule = kRules[r];
    score_rule(profiles, static_cast<float>(rule.position), ratings[rule.answer], static_cast<float>(rule.weight),
               rule_digits.data(), scores.data() + 1);
  }
  return scores;
}

std::optional<DigitPoints> digit_points(const Ratings& ratings, int rules) {
  const int count = std::clamp(rules, 0, kRuleCount);
  // Sums of small whole numbers, exact in any order: the scores are those
  // of the rules applied one by one.
  Slots<std::array<int, 10>, kProfileDigits> sums;
  for (int r = 0; r < count; ++r) {
    const Rule& rule = kRules[r];
    const float a = ratings[rule.answer];
    if (!whole_answer(a)) return std::nullopt;
    const auto& row = points_row(kWholePointsPerWeight, static_cast<int>(a));
    auto& sum = sums[rule.position];
    for (std::size_t d = 0; d < 10; ++d) sum[d] += rule.weight * row[d];
  }
  DigitPoints points;
  for (int k = 1; k <= kProfileDigits; ++k)
    for (std::size_t d = 0; d < 10; ++d) points.by_digit[k][d] = static_cast<float>(sums[k][d]);
  return points;
}

Scores score_test(const ScoringProfiles& profiles, const DigitPoints& points) {
  return gated_scores(profiles, open_scores(profiles, points));
}

Scores open_scores(const ScoringProfiles& profiles, const DigitPoints& points) {
  // Position by position over the professions, reading the digits in the
  // order they are stored.
  Scores scores{};
  float* sums = scores.data() + 1;
  std::array<int, kProfessions> digit{};
  for (int k = 1; k <= kProfileDigits; ++k) {
    const auto& by_digit = points.by_digit[k];
    const auto& column = profiles.digits[k];
    // The digits made indices in vector lanes first, then looked up.
    for (std::size_t i = 0; i < profiles.count; ++i) digit[i] = static_cast<int>(column[i]);
    for (std::size_t i = 0; i < profiles.count; ++i) sums[i] += by_digit[digit[i]];
  }
  return scores;
}

Scores gated_scores(const ScoringProfiles& profiles, const Scores& open) {
  Scores scores{};
  for (std::size_t i = 0; i < profiles.count; ++i) scores[i + 1] = profiles.gate_mask[i] != 0 ? open[i + 1] : 0.0f;
  return scores;
}

Scores score_test(std::span<const std::string> entries, const Ratings& ratings, const ScoringGates& gates, int rules) {
  ScoringProfiles profiles;
  load_profiles(profiles, entries, gates);
  return score_test(profiles, ratings, rules);
}

bool whole_answers(const Ratings& ratings) {
  return std::all_of(ratings.begin(), ratings.from(kAptitudeQuestions + 1), whole_answer);
}

}  // namespace voctest::scoring
