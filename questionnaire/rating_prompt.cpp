/*
 * Takes the answers of both question phases and prepares the screen for the next question. A
 * rating passes from the key through take_answer into current_answer and from there into the
 * question's slot; a yes/no answer adds its weight to the study sums. Both ways end by setting the
 * colours and the cursor for the text the caller prints next. The yes/no windows also depend on
 * the answer count and the window position kept in the state from one call to the next.
 */
#include "questionnaire/rating_prompt.h"

#include <array>
#include <optional>
#include <string>

#include "base/cp850.h"
#include "base/number_format.h"
#include "common/colours.h"
#include "common/console.h"
#include "common/frames.h"
#include "common/keys.h"
#include "content/questionnaire_texts.h"
#include "questionnaire/questionnaire_state.h"

namespace voctest::questionnaire {

using namespace common;
using namespace base;
using namespace content;
using namespace scoring;

namespace {

// The colours of the levels, level 9 first, as the legend shows them.
struct LevelColours {
  int foreground, background;
};
// Foregrounds repeat every three rows and backgrounds every two, so neighbouring levels differ in
// both.
constexpr std::array<LevelColours, 10> kScaleColours = {{
    {kBlue, kCyan},
    {kRed, kWhite},
    {kBlack, kCyan},
    {kBlue, kWhite},
    {kRed, kCyan},
    {kBlack, kWhite},
    {kBlue, kCyan},
    {kRed, kWhite},
    {kBlack, kCyan},
    {kBlue, kWhite},
}};
// Cell widths of the five word columns; they must match the dashes in the top and bottom lines.
// With the 5-cell level column and five closing bars, a row comes to 5 + 70 + 5 = 80 cells.
constexpr std::array<size_t, 5> kScaleWidths = {10, 13, 17, 18, 12};

struct ScaleTexts {
  std::string heading, top, bottom;
  std::array<std::string, 10> levels;  // level 9 first
};

const ScaleTexts& scale_texts() {
  static const ScaleTexts texts = [] {
    ScaleTexts t;
    t.heading = cp850(kAnswerScaleHeading);
    t.top = cp850("┌───┬──────────┬─────────────┬─────────────────┬──────────────────┬────────────┐");
    t.bottom = cp850("└───┴──────────┴─────────────┴─────────────────┴──────────────────┴────────────┘");
    const std::string bar = cp850("│");
    for (size_t i = 0; i < kAnswerScaleWords.size(); ++i) {
      // Row 0 is labelled 9 and row 9 is labelled 0.
      std::string row = bar + ' ' + static_cast<char>('9' - i) + '-' + bar;
      for (size_t w = 0; w < kScaleWidths.size(); ++w) {
        std::string word = cp850(kAnswerScaleWords[i][w]);
        // Pads a short word and cuts a long one to the cell. This works on the CP850 text, where
        // one byte is one cell; in UTF-8 an accented letter would count as two.
        word.resize(kScaleWidths[w], ' ');
        row += word + bar;
      }
      t.levels[i] = row;
    }
    return t;
  }();
  return texts;
}

const std::string& yes_no_prompt() {
  static const std::string text = cp850(kYesNoPrompt);
  return text;
}

const std::string& full_block() {
  static const std::string text = cp850("█");
  return text;
}

void draw_scale(Console& console) {
  const ScaleTexts& t = scale_texts();
  console.set_colour(kBrightWhite, kWhite);
  console.print_line();
  console.tab_to(3);
  console.print_line(t.heading);
  console.print_line();
  console.set_colour(kBlue, kWhite);
  console.print_line(t.top);
  for (size_t i = 0; i < kScaleColours.size(); ++i) {
    console.set_colour(kScaleColours[i].foreground, kScaleColours[i].background);
    console.tab_to(1);
    // No line break is printed, as the text already fills the 80 columns.
    console.print_text(t.levels[i]);
  }
  console.set_colour(kBlue, kWhite);
  console.print_line(t.bottom);
  // Black on black: blanks rows 21-25 below the scale.
  console.set_colour(kBlack, kBlack);
  draw_frame(console, 21, 1, 25, 80);
}

void draw_rapid_panel(Console& console, int q) {
  draw_shadowed_box(console, {5, 1, 25, 80}, {6, 3, 24, 78}, kBlack, kBlue);
  console.set_colour(kWhite, kWhite);
  draw_frame(console, 7, 5, 23, 76);
  draw_shadowed_box(console, {9, 23, 18, 58}, {10, 25, 19, 60}, kBlue, kGreen);
  // The school-level question names its own choices.
  if (q == kSchoolLevelQuestion) return;
  console.set_colour(kLightCyan, kBlue);
  console.move_cursor(14, 34);
  console.print_line(kRapidPrompt);
}

// The school level is typed as 1, 2 or 3 in both analyses and is also the
// question's rating.
// Waits for a key that answers question q; the school level is also put
// in its own slot.
void take_answer(Console& console, QuestionnaireState& state, int q, Analysis analysis) {
  for (;;) {
    const std::string key = console.wait_for_key();
    if (key == kEsc) leave_questionnaire(console);
    // An empty result means the key does not answer this question in this analysis; the wait then
    // goes on without a click.
    if (const std::optional<float> rating = rating_for_key(analysis, q, key)) {
      if (q == kSchoolLevelQuestion) state.rating(kSchoolLevelSlot) = *rating;
      state.current_answer = *rating;
      return;
    }
  }
}

void draw_next_question_screen(Console& console, int q) {
  console.set_colour(kBlack, kWhite);
  console.clear_screen();
  console.set_colour(kYellow, kBlue);
  console.tab_to(20);
  console.print_text("TESTE VOCACIONAL: PROFISSOES");
  console.set_colour(kLightGreen);
  console.print_text(" - TARVELIN 1.1-");
  console.set_colour(kYellow);
  console.tab_to(73);
  console.print_text("R:");
  // After question 1 this shows 179, which includes the question about to be printed.
  console.print_number(static_cast<float>(kAptitudeQuestions - q));
  console.tab_to(80);
  console.print_text(" ");
  console.set_colour(kYellow, kRed);
  console.move_cursor(3, 1);
  console.print_text(Console::repeat_char(80, ' '));
  console.move_cursor(3, 2);
}

}  // namespace

void sound_click(Console& console, const QuestionnaireState& state, float factor) {
  console.tone(round_to_int(factor * state.sound_base), 1);
}

void leave_questionnaire(Console& console) { leave_program(console, LeaveBeep::after_clear); }

void rate_question(Console& console, QuestionnaireState& state, int q) {
  console.print_line();
  console.set_colour(kBlack, kBlack);
  console.print_line(Console::repeat_char(80, ' '));
  // Any mode other than 1 counts as detailed.
  const bool rapid = state.analysis_mode == 1;
  if (rapid) {
    draw_rapid_panel(console, q);
  } else {
    draw_scale(console);
  }
  take_answer(console, state, q, rapid ? Analysis::rapid : Analysis::detailed);
  state.rating(q) = state.current_answer;
  sound_click(console, state);
  draw_next_question_screen(console, q);
}

void ask_yes_no(Console& console, QuestionnaireState& state, int polarity, float weight) {
  console.set_colour(kLightGreen);
  // The prompt is placed relative to the open window: 13 and 11 give row 18, column 22 in the
  // lower window, 8 and 36 give row 13, column 47 in the upper one.
  console.move_cursor(round_to_int(state.window_row) + 5, round_to_int(state.window_col) + 11);
  console.print_line(yes_no_prompt());
  // Counted before the key arrives, so the parity test below already includes this answer.
  state.answer_count += 1;
  const SpeaksForStudy favours = polarity == 2 ? SpeaksForStudy::no : SpeaksForStudy::yes;
  for (;;) {
    const std::string key = console.wait_for_key();
    if (key == kEsc) leave_questionnaire(console);
    if (is_key(key, 'S') || is_key(key, 'N')) {
      add_study_weight(state.study_sums, favours, weight, is_key(key, 'S'));
      break;
    }
    // Reached for keys that are no answer: they click, and the wait goes on.
    sound_click(console, state);
  }
  sound_click(console, state);
  console.set_colour(kWhite);
  // These are the corner cells that neither box nor shadow covers: row 4, column 76 for the upper
  // window and row 20, column 9 for the lower. Painting over a closed window colours its corner
  // too, so the corner is made white again before that window reopens.
  console.move_cursor(4, 76);
  console.print_line(full_block());
  console.move_cursor(20, 9);
  console.print_line(full_block());
  // After answers 1, 3, 5 the lower window opens, after 2, 4, 6 the upper one. The old window is
  // painted over first, shadow included, because the two share rows 9-15 and columns 34-51 and the
  // new one must lie on top.
  if (round_to_int(state.answer_count) % 2 != 0) {
    console.set_colour(kCyan, kCyan);
    draw_frame(console, 4, 34, 15, 76);
    draw_shadowed_box(console, {9, 9, 19, 50}, {10, 10, 20, 51}, kBlue, kMagenta);
    // Puts the cursor inside the new window for the next question's text; the two values after it
    // serve the prompt of the next call.
    console.move_cursor(12, 11);
    state.window_col = 11;
    state.window_row = 13;
  } else {
    console.set_colour(kMagenta, kMagenta);
    draw_frame(console, 9, 9, 20, 51);
    draw_shadowed_box(console, {4, 34, 14, 75}, {5, 35, 15, 76}, kBlue, kCyan);
    console.move_cursor(7, 36);
    state.window_col = 36;
    state.window_row = 8;
  }
  console.set_colour(kYellow);
}

}  // namespace voctest::questionnaire
