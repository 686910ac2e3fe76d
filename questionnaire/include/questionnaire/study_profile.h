#pragma once

#include "scoring/answered_test.h"  // the grade ladder, study_grade_from_sums

namespace voctest::common {
class Console;
}

namespace voctest::questionnaire {

struct QuestionnaireState;

// The first phase: 30 yes/no questions in two alternating windows, then the
// working study grade from the ladder. Expects the cleared screen with the
// title bar on row 1.
void study_profile_questions(common::Console& console, QuestionnaireState& state);

}  // namespace voctest::questionnaire
