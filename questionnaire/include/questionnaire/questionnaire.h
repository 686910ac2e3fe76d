#pragma once

namespace voctest::common {
class Console;
}

namespace voctest::questionnaire {

// The questionnaire: start menu, the two phases of questions, the state
// file with the answers, then dalvo2.
void dalvo1(common::Console& console);

}  // namespace voctest::questionnaire
