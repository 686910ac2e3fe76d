/*
 * Runs the scoring under a live progress display that can be aborted with Esc. Both ways of
 * scoring go through show_rule_progress, which counts one rule, prints the percentage, reads a key
 * and advances the bar. apply_rule calls it directly before scoring its rule, while
 * apply_all_rules hands it to evaluate as the observer. They share EvaluationState: its
 * progress_count drives the display, and it has to be 0 when a run starts or the frame is not
 * drawn.
 */
#include "evaluation/scoring_progress.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/cp850.h"
#include "base/number_format.h"
#include "base/slots.h"
#include "common/colours.h"
#include "common/console.h"
#include "common/frames.h"
#include "common/keys.h"
#include "content/rule_table.h"
#include "evaluation/evaluation_state.h"
#include "evaluation/save_routine.h"
#include "scoring/evaluate.h"
#include "scoring/scoring.h"

namespace voctest::evaluation {

using namespace common;
using namespace base;
using namespace content;
using namespace scoring;

namespace {

// The bar column is count * 100 / 2200, one step every 22 rules, so the 880th rule lands on offset
// 40, the last of the 41 cells of light_bar.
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

// Cuts to two decimals instead of rounding: after 1 rule, 10000 / 880 = 11.36 becomes 11 and then
// 0.11; after 880 it is exactly 100.
float percentage_after(float count) { return std::floor(count * 10000.0f / static_cast<float>(kRuleCount)) / 100.0f; }

// The percentage of a run after `count` rules, through "###.##". Every
// call of a run prints one, so the texts of counts 1..880 are formatted once.
void print_percentage(Console& console, float count) {
  static const Slots<std::string, kRuleCount> texts = [] {
    Slots<std::string, kRuleCount> t;
    for (int k = 1; k <= kRuleCount; ++k) t[k] = format_number(percentage_after(static_cast<float>(k)), kPercentMask);
    return t;
  }();
  const int k = round_to_int(count);
  // The count is a float, so the table serves only whole values within its range; any other count
  // is formatted on the spot.
  if (k >= 1 && k <= kRuleCount && static_cast<float>(k) == count) {
    console.print_text(texts[k]);
  } else {
    console.print_number(percentage_after(count), kPercentMask);
  }
}

void draw_progress_frame(Console& console) {
  const ProgressTexts& t = progress_texts();
  console.set_colour(kRed, kBlack);
  draw_frame(console, 13, 20, 16, 62);
  console.set_colour(kBlue, kWhite);
  console.move_cursor(14, 18);
  console.print_text("0");
  console.tab_to(63);
  console.print_line("100");
  console.move_cursor(15, 18);
  console.print_text("%");
  console.tab_to(64);
  console.print_line("%");
  console.set_colour(kYellow, kRed);
  console.move_cursor(14, 21);
  console.print_line(t.light_bar);
  console.move_cursor(15, 21);
  console.print_line(t.light_bar);
  console.set_colour(kRed, kBlack);
  // The side pieces stand in columns 20 and 62, just outside the bars, which fill columns 21 to
  // 61.
  for (const auto& [row, col] : {std::pair{14, 62}, std::pair{14, 20}, std::pair{15, 20}, std::pair{15, 62}}) {
    console.move_cursor(row, col);
    console.print_line(t.side);
  }
  console.set_colour(kLightCyan, kWhite);
  console.move_cursor(17, 34);
  console.print_line(" PROCESSANDO ");
}

// One rule by hand for every profession, with the gates of the state.
void score_professions(EvaluationState& state, float position, float answer, float weight) {
  StateArrays& a = state.arrays;
  const auto count = static_cast<std::size_t>(std::clamp(a.size(), 0, kProfessions));
  ScoringProfiles profiles;
  // load_profiles gets the entries with slot 0 in front, hence count + 1, while score_rule gets
  // the digits and scores from slot 1 on.
  load_profiles(profiles, std::span<const std::string>(a.entry.data(), count + 1), run_gates(state));
  score_rule(profiles, position, answer, weight, a.rule_digit.data() + 1, a.score.data() + 1);
}

}  // namespace

ScoringGates run_gates(const EvaluationState& state) {
  return {state.study_grade, state.sex_letter, state.arrays.rating[kSchoolLevelSlot]};
}

bool show_rule_progress(Console& console, EvaluationState& state) {
  // Tested before the count goes up, so the frame is drawn once, ahead of the first rule.
  if (state.progress_count == 0) draw_progress_frame(console);

  console.set_colour(kYellow, kRed);
  state.progress_count += 1;

  console.move_cursor(6, 53);
  console.print_text("  Completado:  ");
  print_percentage(console, state.progress_count);
  console.set_colour(kYellow);
  console.print_line(" % ");

  console.set_colour(kRed, kBlack);
  // Esc returns before the bar moves, but the rule is already counted in progress_count although
  // apply_rule has not scored it.
  if (console.read_key() == kEsc) return false;

  // 0 to 40 in a run; the clamp only keeps the column arithmetic defined.
  const int bar = std::clamp(round_to_int(std::floor(state.progress_count * 100.0f / kBarDivisor)), -1000, 1000);
  const ProgressTexts& t = progress_texts();
  console.move_cursor(14, 21 + bar);
  console.print_line(t.solid);
  console.move_cursor(15, 21 + bar);
  console.print_line(t.solid);
  return true;
}

void apply_rule(Console& console, EvaluationState& state, float position, float answer, float weight) {
  if (!show_rule_progress(console, state)) {
    save_routine(console, state);
    leave_program(console, LeaveBeep::after_clear);
  }
  score_professions(state, position, answer, weight);
}

void apply_all_rules(Console& console, EvaluationState& state) {
  EvaluateOptions run;
  run.gates = run_gates(state);
  // A false from the observer reports Esc to evaluate; the outcome is read back below through
  // e.stopped().
  run.observer = [&](int) { return show_rule_progress(console, state); };
  const Evaluation e = evaluate(state.arrays, state.will_mode == 1 ? Mode::will : Mode::capacity, run);
  StateArrays& a = state.arrays;
  const auto count = static_cast<std::ptrdiff_t>(std::clamp(a.size(), 0, kProfessions));
  // The scores go into the state before the stop is handled, so that save_routine works on a state
  // that already holds them. Slot 0 is left alone.
  std::copy(e.scores.begin() + 1, e.scores.begin() + 1 + count, a.score.begin() + 1);
  if (e.stopped()) {
    save_routine(console, state);
    leave_program(console, LeaveBeep::after_clear);
  }
}

}  // namespace voctest::evaluation
