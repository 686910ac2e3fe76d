#pragma once

namespace voctest::common {
class Console;
}

namespace voctest::questionnaire {

struct QuestionnaireState;

// The start menu's screen: title bar, sound hint, the three choices in a
// cascade and the bottom line. Switches the sound on.
void draw_start_menu(common::Console& console, QuestionnaireState& state);

}  // namespace voctest::questionnaire
