#pragma once

class Console;
struct EvaluationState;

// The verdict on the student's chances at university for the study grade,
// in a framed box over the result list; draws nothing in Will mode.
void student_assessment(Console& console, const EvaluationState& state);
