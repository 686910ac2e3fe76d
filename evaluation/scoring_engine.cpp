#include "evaluation/scoring_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/console.h"
#include "common/cp850.h"
#include "common/frames.h"
#include "common/number_format.h"
#include "evaluation/evaluation_state.h"
#include "evaluation/rule_table.h"
#include "evaluation/save_routine.h"

namespace {

constexpr int kProfessions = ScoringCache::kProfessions;
constexpr int kProfileDigits = ScoringCache::kProfileDigits;
constexpr int kSchoolLevelSlot = 188;
// The school-level digit, whose 4 a rule reads as 1, and the gate digits.
constexpr int kSchoolDigit = 26;
constexpr int kStudyDigit = 27;
constexpr int kSexDigit = 64;
constexpr float kBarDivisor = 2200;
constexpr std::string_view kPercentMask = "###.##";

struct ProgressTexts {
  std::string light_bar;
  std::string solid = cp850("▓");
  std::string side = cp850("│");
};

const ProgressTexts& progress_texts() {
  static const ProgressTexts texts = [] {
    ProgressTexts t;
    const std::string light = cp850("░");
    for (int k = 0; k < 41; ++k) t.light_bar += light;
    return t;
  }();
  return texts;
}

// The entry's profile, indexed by position 1..84; an entry cut short reads
// as one without digits.
const unsigned char* profile_of(const std::string& entry) {
  static constexpr unsigned char kNoDigits[kProfileDigits + 1] = {};
  if (entry.size() < static_cast<std::size_t>(kEntryLength)) return kNoDigits;
  return reinterpret_cast<const unsigned char*>(entry.data()) + 17;
}

// The value of a profile character; anything but a digit (a vacant or
// unset entry) counts as 0.
int digit_of(std::uint32_t ch) {
  const std::uint32_t value = ch - std::uint32_t{'0'};
  return static_cast<int>(value) * static_cast<int>(value <= 9);  // no branch: it runs in vector lanes
}

float percentage_after(float count) { return std::floor(count * 10000.0f / static_cast<float>(kRuleCount)) / 100.0f; }

// The percentage of a run after `count` rules, through "###.##". Every
// call of a run prints one, so the texts of counts 1..880 are formatted once.
void print_percentage(Console& console, float count) {
  static const std::array<std::string, kRuleCount + 1> texts = [] {
    std::array<std::string, kRuleCount + 1> t;
    for (int k = 1; k <= kRuleCount; ++k)
      t[static_cast<std::size_t>(k)] = format_number(percentage_after(static_cast<float>(k)), kPercentMask);
    return t;
  }();
  const int k = round_to_int(count);
  if (k >= 1 && k <= kRuleCount && static_cast<float>(k) == count) {
    console.print_text(texts[static_cast<std::size_t>(k)]);
  } else {
    console.print_number(percentage_after(count), kPercentMask);
  }
}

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

void draw_progress_frame(Console& console) {
  const ProgressTexts& t = progress_texts();
  console.set_colour(4, 0);
  draw_frame(console, 13, 20, 16, 62);
  console.set_colour(1, 7);
  console.move_cursor(14, 18);
  console.print_text("0");
  console.tab_to(63);
  console.print_line("100");
  console.move_cursor(15, 18);
  console.print_text("%");
  console.tab_to(64);
  console.print_line("%");
  console.set_colour(14, 4);
  console.move_cursor(14, 21);
  console.print_line(t.light_bar);
  console.move_cursor(15, 21);
  console.print_line(t.light_bar);
  console.set_colour(4, 0);
  for (const auto& [row, col] : {std::pair{14, 62}, std::pair{14, 20}, std::pair{15, 20}, std::pair{15, 62}}) {
    console.move_cursor(row, col);
    console.print_line(t.side);
  }
  console.set_colour(11, 7);
  console.move_cursor(17, 34);
  console.print_line(" PROCESSANDO ");
}

// The digits and gates of the run going on, read again at the first rule of
// a run and whenever a call does not continue the run the cache was made for.
const ScoringCache& profiles_of_run(EvaluationState& state, std::size_t count, bool first_of_run) {
  ScoringCache& run = state.scoring_cache;
  const bool same_run = !first_of_run && run.holds_for(state, count);
  run.last_count = state.progress_count;
  if (same_run) return run;

  const StateArrays& a = state.arrays;
  run.entries = a.entry.data();
  run.count = count;
  run.study_grade = std::bit_cast<std::uint32_t>(state.study_grade);
  run.school_level = std::bit_cast<std::uint32_t>(a.rating[kSchoolLevelSlot]);
  run.sex_letter = state.sex_letter;
  const bool female = state.sex_letter == "F";
  const bool male = state.sex_letter == "M";
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* profile = profile_of(a.entry[i + 1]);
    for (int k = 1; k <= kProfileDigits; ++k) run.digits[static_cast<std::size_t>(k)][i] = static_cast<std::uint8_t>(digit_of(profile[k]));
    const int sex_digit = digit_of(profile[kSexDigit]);
    const bool passes = !(static_cast<float>(digit_of(profile[kStudyDigit])) > state.study_grade)                // gate A
                        && !(sex_digit == 1 && female)                                                           // gate B
                        && !(sex_digit == 2 && male)                                                             // gate C
                        && !(static_cast<float>(digit_of(profile[kSchoolDigit])) < a.rating[kSchoolLevelSlot]);  // gate D
    run.gate_mask[i] = passes ? ~std::uint32_t{0} : 0;
  }
  return run;
}

// Digit selection and scoring for every profession.
void score_professions(EvaluationState& state, float position, float answer, float weight, bool first_of_run) {
  StateArrays& a = state.arrays;
  const std::size_t count = static_cast<std::size_t>(std::clamp(a.size(), 0, kProfessions));
  const ScoringCache& run = profiles_of_run(state, count, first_of_run);
  const int p = round_to_int(position);
  float* rule_digits = a.rule_digit.data() + 1;
  float* scores = a.score.data() + 1;

  if (p >= 1 && p <= kProfileDigits) {
    const std::array<std::uint8_t, kProfessions>& column = run.digits[static_cast<std::size_t>(p)];
    const bool four_is_one = p == kSchoolDigit;
    for (std::size_t i = 0; i < count; ++i) {
      const int d = column[i];
      rule_digits[i] = static_cast<float>(d - 3 * static_cast<int>(four_is_one & (d == 4)));  // a 4 there reads as 1
    }
  }
  // A position outside the profile scores the digits of the last rule.

  // Masks rather than branches (which professions pass follows no pattern
  // a predictor learns, and the loop vectorises); a failing profession gets
  // +0 even where a damaged answer makes the points NaN.
  const std::uint32_t match_bits = bits_of(10.0f * weight);
  for (std::size_t i = 0; i < count; ++i) {
    const float d = rule_digits[i];
    const std::uint32_t match = d == answer ? match_bits : 0u;
    const float distance = weight * (9.0f - std::fabs(d - answer));
    scores[i] += float_of(match & run.gate_mask[i]);
    scores[i] += float_of(bits_of(distance) & run.gate_mask[i]);
  }
}

}  // namespace

bool ScoringCache::holds_for(const EvaluationState& s, std::size_t n) const {
  return s.progress_count == last_count + 1 && entries == s.arrays.entry.data() && count == n &&
         study_grade == std::bit_cast<std::uint32_t>(s.study_grade) &&
         school_level == std::bit_cast<std::uint32_t>(s.arrays.rating[kSchoolLevelSlot]) && sex_letter == s.sex_letter;
}

void apply_rule(Console& console, EvaluationState& state, float position, float answer, float weight) {
  const bool first_of_run = state.progress_count == 0;
  if (first_of_run) draw_progress_frame(console);

  console.set_colour(14, 4);
  state.progress_count += 1;

  console.move_cursor(6, 53);
  console.print_text("  Completado:  ");
  print_percentage(console, state.progress_count);
  console.set_colour(14);
  console.print_line(" % ");

  console.set_colour(4, 0);
  if (console.read_key() == "\x1b") {
    save_routine(console, state);
    console.set_colour(7, 0);
    console.clear_screen();
    console.beep();
    console.end_program();
  }

  // 0 to 40 in a run; the clamp only keeps the column arithmetic defined.
  const int bar = std::clamp(round_to_int(std::floor(state.progress_count * 100.0f / kBarDivisor)), -1000, 1000);
  const ProgressTexts& t = progress_texts();
  console.move_cursor(14, 21 + bar);
  console.print_line(t.solid);
  console.move_cursor(15, 21 + bar);
  console.print_line(t.solid);

  score_professions(state, position, answer, weight, first_of_run);
}

void apply_all_rules(Console& console, EvaluationState& state) {
  for (const Rule& rule : kRules) {
    apply_rule(console, state, static_cast<float>(rule.position), state.rating(rule.answer), static_cast<float>(rule.weight));
  }
}
