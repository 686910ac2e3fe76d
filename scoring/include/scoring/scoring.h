#pragma once

// The scoring of a test, free of any screen: the profiles of the catalogue
// entries, the answers and the values the gates read go in, the scores of
// the professions (and, when asked, what each rule gave each one) come out.
// The progress run of dalvo2 calls score_rule once per rule; the
// counsellor's tool scores a whole run, both modes from one digit table.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/slots.h"
#include "base/state_record.h"
#include "content/catalogue.h"
#include "content/rule_table.h"

namespace voctest::scoring {

// Profile digits that the gates read.
inline constexpr int kSchoolDigit = 26;  // also the one digit whose 4 a rule reads as 1
inline constexpr int kStudyDigit = 27;
inline constexpr int kSexDigit = 64;
// The study grade that a Will-mode run scores with.
inline constexpr float kWillStudyGrade = 9;

using Ratings = base::RatingSlots;

// The values the four gates compare the profiles with; fixed for a run.
struct ScoringGates {
  float study_grade = 0;   // the student's, or kWillStudyGrade in Will mode
  std::string sex_letter;  // "M", "F" or empty
  float school_level = 0;  // rating[188]
};

// The sex letter that the driver sets from rating[187]: "M" for 1, "F" for
// 2, else `previous` (empty at the start of dalvo2).
std::string sex_letter_of(float sex, const std::string& previous = {});

// What the gates say of one entry, with the digits they read.
struct GateVerdict {
  int study_digit = 0;   // profile digit 27: the study a profession demands
  int sex_digit = 0;     // profile digit 64: 1 closed to women, 2 closed to men
  int school_digit = 0;  // profile digit 26, raw
  bool study = true;     // gate A: the demand is not above the study grade
  bool sex = true;       // gates B and C
  bool school = true;    // gate D: the digit is not below the school level
  bool passes() const { return study && sex && school; }
};
GateVerdict check_gates(const std::string& entry, const ScoringGates& gates);

// The value of profile digit k (1..84) of an entry; anything but a digit,
// or an entry cut short, counts as 0.
int profile_digit(const std::string& entry, int k);

// The digits of every profession and which of them pass the gates, read
// once for a run: reading 215 scattered entries at each of the 880 rules
// would cost more than the scoring itself.
struct ScoringProfiles {
  std::size_t count = 0;  // professions 1..count
  // digits[k][i]: profile digit k of profession i + 1 as a rule reads it
  // (a 4 at position 26 reads as 1).
  base::Slots<std::array<float, base::kProfessions>, content::kProfileDigits> digits;
  // All bits set for a profession that passes the gates, none for one that fails.
  std::array<std::uint32_t, base::kProfessions> gate_mask{};

  // Index is a profession 1..count of these profiles.
  bool holds(int index) const { return index >= 1 && static_cast<std::size_t>(index) <= count; }
};

// `entries` as the state arrays hold them: index 0 unused, professions from 1.
void load_profiles(ScoringProfiles& profiles, std::span<const std::string> entries, const ScoringGates& gates);
// Only the gates again, for scoring the same entries in the other mode.
void set_gates(ScoringProfiles& profiles, std::span<const std::string> entries, const ScoringGates& gates);

// One rule for every profession: rule_digits[i] (profession i + 1) gets the
// digit the rule examines (a position outside 1..84 leaves them as they
// are), scores[i] the points.
void score_rule(const ScoringProfiles& profiles, float position, float answer, float weight, float* rule_digits,
                float* scores);

// One rule's points for a profession that passes the gates.
inline float rule_points(float digit, float answer, float weight) {
  return (digit == answer ? content::kMatchPointsPerWeight * weight : 0.0f) +
         weight * (content::kMostDistance - std::fabs(digit - answer));
}

using Scores = std::array<float, base::kProfessions + 1>;  // index 0 unused

// A whole answer: 0..9 without a fraction, as the questionnaire gives them
// (only a damaged file holds another).
inline bool whole_answer(float answer) { return answer >= 0 && answer <= 9 && std::floor(answer) == answer; }
// Answers 1..180 all whole.
bool whole_answers(const Ratings& ratings);

// A rule's points per unit of weight for a whole answer v and a whole
// profile digit d (0..9), as rule_points gives them: whole numbers, exact.
// Row v + 1; rows 0 and 11 (answers -1 and 10, which a move of an answer
// past an end of the scale reaches) are zeros, so such a move needs no test.
using WholePointsTable = std::array<std::array<int, 10>, 12>;
inline constexpr WholePointsTable kWholePointsPerWeight = [] {
  WholePointsTable t{};
  for (int v = 0; v <= 9; ++v)
    for (int d = 0; d <= 9; ++d)
      t[static_cast<std::size_t>(v + 1)][static_cast<std::size_t>(d)] =
          (v == d ? static_cast<int>(content::kMatchPointsPerWeight) : 0) + static_cast<int>(content::kMostDistance) -
          (v > d ? v - d : d - v);
  return t;
}();
// The row of answer v (-1..10) of such a table.
inline const std::array<int, 10>& points_row(const WholePointsTable& table, int answer) {
  return table[static_cast<std::size_t>(answer + 1)];
}

// With whole answers the rules on one position give a profession what its
// digit there says, so they add up into ten sums per position; a
// profession's score is then the sum of its 84 digits' entries, whatever
// the gates: one table scores a test in both modes.
struct DigitPoints {
  // by_digit[k][d]: what the rules on position k give a digit d there.
  base::Slots<std::array<float, 10>, content::kProfileDigits> by_digit;
};

// The table of the first `rules` rules; nothing when an answer they read
// is not whole 0..9 (only a damaged file holds one).
std::optional<DigitPoints> digit_points(const Ratings& ratings, int rules = content::kRuleCount);
// The scores from such a table: what score_test gives for the same answers.
Scores score_test(const ScoringProfiles& profiles, const DigitPoints& points);
// The same in two steps, for scoring with other gates without adding up
// again: every profession's points as if no gate closed, and then those
// points with the professions that the profiles' gates close at 0.
Scores open_scores(const ScoringProfiles& profiles, const DigitPoints& points);
Scores gated_scores(const ScoringProfiles& profiles, const Scores& open);

// The scores after the first `rules` rules of the table, as a scoring run
// leaves them; fewer rules is a run that Esc broke off.
Scores score_test(const ScoringProfiles& profiles, const Ratings& ratings, int rules = content::kRuleCount);
// The same, always through score_rule one rule after another, as the
// evaluation's run applies them (score_test takes the table for whole answers).
Scores score_rule_by_rule(const ScoringProfiles& profiles, const Ratings& ratings, int rules = content::kRuleCount);
Scores score_test(std::span<const std::string> entries, const Ratings& ratings, const ScoringGates& gates,
                  int rules = content::kRuleCount);

}  // namespace voctest::scoring
