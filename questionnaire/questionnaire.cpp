#include "questionnaire/questionnaire.h"

#include <algorithm>
#include <string>

#include "common/colours.h"
#include "common/console.h"
#include "common/keys.h"
#include "common/state_file.h"
#include "questionnaire/aptitude_questions.h"
#include "questionnaire/information_screen.h"
#include "questionnaire/questionnaire_state.h"
#include "questionnaire/start_menu.h"
#include "questionnaire/study_profile.h"
#include "questionnaire/title_bar.h"
#include "scoring/archive_check.h"

namespace voctest::questionnaire {

using namespace common;
using namespace base;
using namespace scoring;

namespace {

enum class MenuChoice { new_test, shortcut };

// Waits in the start menu until a test is to begin; every other choice
// leaves the program or redraws the menu.
MenuChoice run_start_menu(Console& console, QuestionnaireState& state) {
  draw_start_menu(console, state);
  for (;;) {
    const std::string key = console.wait_for_key();
    if (key == kEsc) leave_program(console, LeaveBeep::before_clear);
    if (key == "~" || key == "!") {
      state.study_grade = key == "~" ? 9.0f : 2.0f;
      return MenuChoice::shortcut;
    }
    if (is_key(key, 'S')) {
      state.sound_base = 0;
    } else if (is_key(key, 'A')) {
      console.run_program("dalvo2");
    } else if (is_key(key, 'N')) {
      return MenuChoice::new_test;
    } else if (is_key(key, 'I')) {
      show_information(console, state);
      draw_start_menu(console, state);
    }
  }
}

void write_answers(Console& console, QuestionnaireState& state) {
  QuestionnaireAnswers answers;
  answers.study_grade = state.study_grade;
  answers.sex = static_cast<int>(state.rating(kSexSlot));
  std::copy(state.arrays.rating.begin(), state.arrays.rating.from(kAptitudeQuestions + 1), answers.ratings.begin());
  put_answers(state.arrays, answers);
  write_state_file(console, state.arrays, kProfessions);
}

}  // namespace

void dalvo1(Console& console) {
  QuestionnaireState state;
  state.study_grade = read_state_file(console, state.arrays);
  // Only a file straight from the launcher starts a test.
  if (state.rating(kRunStageSlot) != 1.0f) end_without_test(console);
  // Entries, scores and ranking go on to the evaluation as they were read.
  if (const auto damage = find_test_damage(state.arrays, TestFile::state_file))
    end_without_test(console, damage->reason);

  if (run_start_menu(console, state) == MenuChoice::new_test) {
    console.set_colour(kBlack, kWhite);
    console.clear_screen();
    draw_questionnaire_title(console);
    study_profile_questions(console, state);
  }
  aptitude_questions(console, state);
  write_answers(console, state);
  console.run_program("dalvo2");
}

}  // namespace voctest::questionnaire
