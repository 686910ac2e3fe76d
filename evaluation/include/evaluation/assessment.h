#pragma once

namespace voctest::common {
class Console;
}

namespace voctest::evaluation {

struct EvaluationState;

// The verdict on the student's chances at university for the study grade,
// in a framed box over the result list; draws nothing in Will mode.
void student_assessment(common::Console& console, const EvaluationState& state);

}  // namespace voctest::evaluation
