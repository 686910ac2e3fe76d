#pragma once

class Console;
struct QuestionnaireState;

// The grade ladder: the study grade 0-9 for the favourable and the
// unfavourable sums of the study-profile weights. Equal sums give 4.
float study_grade_from_sums(float favourable, float unfavourable);

// The first phase: 30 yes/no questions in two alternating windows, then the
// working study grade from the ladder. Expects the cleared screen with the
// title bar on row 1.
void study_profile_questions(Console& console, QuestionnaireState& state);
