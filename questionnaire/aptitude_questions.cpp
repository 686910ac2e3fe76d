#include "questionnaire/aptitude_questions.h"

#include <string>
#include <vector>

#include "base/cp850.h"
#include "base/ring_channel.h"
#include "base/slots.h"
#include "common/colours.h"
#include "common/console.h"
#include "common/frames.h"
#include "common/keys.h"
#include "content/aptitude_data.h"
#include "content/questionnaire_texts.h"
#include "content/study_profile_data.h"
#include "questionnaire/questionnaire_state.h"
#include "questionnaire/rating_prompt.h"
#include "questionnaire/title_bar.h"

namespace voctest::questionnaire {

using namespace common;
using namespace base;
using namespace content;

static_assert(kStudyQuestions + kAptitudeQuestions == ring_channel::kQuestions);

namespace {

const Slots<std::string, kAptitudeQuestions>& coded_questions() {
  static const auto coded = [] {
    Slots<std::string, kAptitudeQuestions> c;
    for (int q = 1; q <= kAptitudeQuestions; ++q) c[q] = cp850(kAptitudeQuestionTexts[q]);
    return c;
  }();
  return coded;
}

void ask_sex(Console& console, QuestionnaireState& state) {
  console.set_colour(kYellow, kRed);
  sound_click(console, state, 2);
  console.tab_to(5);
  console.print_line(kSexPrompt);
  console.print_line();
  console.set_colour(kBlack, kBlack);
  draw_frame(console, 8, 1, 25, 80);
  for (;;) {
    const std::string key = console.wait_for_key();
    if (key == kEsc) leave_questionnaire(console);
    if (is_key(key, 'M')) {
      state.rating(kSexSlot) = 1;
      return;
    }
    if (is_key(key, 'F')) {
      state.rating(kSexSlot) = 2;
      return;
    }
  }
}

void ask_analysis(Console& console, QuestionnaireState& state) {
  console.set_colour(kBlack, kBlue);
  draw_frame(console, 9, 2, 13, 70);
  console.move_cursor(11, 6);
  console.set_colour(kYellow, kBlue);
  sound_click(console, state, 2);
  console.print_line(kAnalysisPrompt);
  console.print_line();
  const std::string key = console.wait_for_key();
  if (key == kEsc) leave_questionnaire(console);
  if (is_key(key, 'R')) state.analysis_mode = 1;
}

}  // namespace

void aptitude_questions(Console& console, QuestionnaireState& state) {
  console.set_colour(kBlack, kWhite);
  console.clear_screen();
  draw_questionnaire_title(console);
  console.set_colour(kYellow, kMagenta);
  console.print_line();
  console.tab_to(5);
  console.print_line(kSecondPhaseHeading);
  console.print_line();
  console.print_line();
  ask_sex(console, state);
  ask_analysis(console, state);

  console.set_colour(kBlack, kWhite);
  console.clear_screen();
  draw_questionnaire_title(console);
  console.print_line();
  console.print_line();
  state.rating(kRunStageSlot) = 0;

  const auto& questions = coded_questions();
  console.set_colour(kYellow, kRed);
  console.move_cursor(3, 1);
  console.print_text(Console::repeat_char(80, ' '));
  console.move_cursor(3, 2);
  console.tab_to(5);
  for (int q = 1; q <= kAptitudeQuestions; ++q) {
    console.print_line(questions[q]);
    console.note_question(kStudyQuestions + q);
    rate_question(console, state, q);
  }
}

}  // namespace voctest::questionnaire
