/*
 * Runs the first phase of the questionnaire: it puts the yes/no questions of kStudyQuestionTable
 * one after another into a box and turns the weighted answers into the study grade. The weights
 * gather in state.study_sums, which is cleared before the first question and read after the last.
 * The window position in the state must be set before a question is printed.
 */
#include "questionnaire/study_profile.h"

#include <array>
#include <string>

#include "base/cp850.h"
#include "base/number_format.h"
#include "common/colours.h"
#include "common/console.h"
#include "common/frames.h"
#include "content/questionnaire_texts.h"
#include "content/study_profile_data.h"
#include "questionnaire/questionnaire_state.h"
#include "questionnaire/rating_prompt.h"

namespace voctest::questionnaire {

using namespace common;
using namespace base;
using namespace content;
using namespace scoring;

namespace {

struct CodedQuestion {
  std::string first, second;
};

// Recodes all the texts on the first call and keeps them for the rest of the run, at the same
// indices as kStudyQuestionTable.
const std::array<CodedQuestion, kStudyQuestions>& coded_questions() {
  static const auto coded = [] {
    std::array<CodedQuestion, kStudyQuestions> c;
    for (size_t i = 0; i < c.size(); ++i) {
      c[i] = {cp850(kStudyQuestionTable[i].first), cp850(kStudyQuestionTable[i].second)};
    }
    return c;
  }();
  return coded;
}

void print_question(Console& console, const QuestionnaireState& state, size_t index) {
  const StudyQuestion& q = kStudyQuestionTable[index];
  const CodedQuestion& text = coded_questions()[index];
  const int r = round_to_int(state.window_row);
  const int c = round_to_int(state.window_col);
  switch (q.first_row) {
    case LineRow::above:
      // No row is set here: the text goes to the row where the cursor already stands.
      console.tab_to(c + q.first_col);
      break;
    case LineRow::base:
      console.move_cursor(r, c + q.first_col);
      break;
    case LineRow::below:
      console.move_cursor(r + 1, c + q.first_col);
      break;
  }
  console.print_line(text.first);
  if (text.second.empty()) return;
  // The second part goes to the base row, wherever the first part was placed.
  console.move_cursor(r, c + q.second_col);
  console.print_line(text.second);
}

}  // namespace

void study_profile_questions(Console& console, QuestionnaireState& state) {
  console.set_colour(kLightCyan, kCyan);
  console.print_line();
  console.tab_to(5);
  console.print_line(kFirstPhaseHeading);
  state.study_sums = {};
  sound_click(console, state, 50);
  state.window_row = 7;
  state.window_col = 36;
  draw_shadowed_box(console, {4, 34, 14, 75}, {5, 35, 15, 76}, kYellow, kCyan);
  for (size_t i = 0; i < kStudyQuestionTable.size(); ++i) {
    print_question(console, state, i);
    console.note_question(static_cast<int>(i) + 1);
    const StudyQuestion& q = kStudyQuestionTable[i];
    // Passes 1 when an S speaks for study and 2 when an N does.
    ask_yes_no(console, state, q.favours == SpeaksForStudy::yes ? 1 : 2, static_cast<float>(q.weight));
  }
  state.study_grade = study_grade_from_sums(state.study_sums.favourable, state.study_sums.unfavourable);
}

}  // namespace voctest::questionnaire
