#pragma once

struct EvaluationState;

// Clears the scores of the professions ruled out by single answers, of
// the vacant indices and, for a study grade above 6, of professions 151-187.
void apply_exclusions(EvaluationState& state);
