#pragma once

// The ranked list of the test that dalvo2 holds, as the results screen and
// the printed report use it.

#include <vector>

struct EvaluationState;

// Clears the scores of the professions that the exclusion filters rule out.
void apply_exclusions(EvaluationState& state);

// Places every profession with a positive score in `ranking`, highest
// first, ties to the lower index; returns the places filled, in order.
std::vector<int> rank_professions(EvaluationState& state);

// The score of the first place (that of index 0, never set, when nothing
// is ranked).
float top_score(const EvaluationState& state, const std::vector<int>& places);
