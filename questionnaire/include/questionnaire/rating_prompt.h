#pragma once

#include <string_view>

#include "scoring/answered_test.h"  // is_digit_key

namespace voctest::common {
class Console;
}

namespace voctest::questionnaire {

struct QuestionnaireState;

// The questionnaire's click: tone(factor x sound_base, 1 tick), silent with
// the sound off.
void sound_click(common::Console& console, const QuestionnaireState& state, float factor = 1);

// Esc anywhere in the questionnaire: white on black, clear, beep, end.
// Nothing is written.
[[noreturn]] void leave_questionnaire(common::Console& console);

// Takes the rating of aptitude question q (its text already on row 3) and
// prepares the next question's screen: title line with the remaining
// count, red bar on row 3, cursor at row 3, column 2.
void rate_question(common::Console& console, QuestionnaireState& state, int q);

// Takes the S/N answer of a study-profile question and moves the question
// window to its other place. Polarity 2: N speaks for study; otherwise S.
void ask_yes_no(common::Console& console, QuestionnaireState& state, int polarity, float weight);

}  // namespace voctest::questionnaire
