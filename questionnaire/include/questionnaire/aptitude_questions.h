#pragma once

namespace voctest::common {
class Console;
}

namespace voctest::questionnaire {

struct QuestionnaireState;

// The second phase: sex, kind of analysis, then the 180 rated questions.
// Ends on the screen for a next question, with the remaining count 0.
void aptitude_questions(common::Console& console, QuestionnaireState& state);

}  // namespace voctest::questionnaire
