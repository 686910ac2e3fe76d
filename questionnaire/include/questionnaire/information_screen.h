#pragma once

namespace voctest::common {
class Console;
}

namespace voctest::questionnaire {

struct QuestionnaireState;

// The two pages about the test, then the flickering label on the foot of
// the frame until a key. Esc after the first page returns at once.
void show_information(common::Console& console, const QuestionnaireState& state);

}  // namespace voctest::questionnaire
