#pragma once

// The ranked list of the test that dalvo2 holds, as the results screen and
// the printed report use it.

#include <vector>

#include "scoring/evaluate.h"

namespace voctest::evaluation {

struct EvaluationState;

// The list of the scores in memory as the results screen shows it: the
// filters applied to the scores themselves and the ranking put in the
// arrays, as a later save stores them.
scoring::RankedList list_results(EvaluationState& state);

// Clears the scores of the professions that the exclusion filters rule out.
void apply_exclusions(EvaluationState& state);

// Places every profession with a positive score in `ranking`, highest
// first, ties to the lower index; returns the places filled, in order.
std::vector<int> rank_professions(EvaluationState& state);

}  // namespace voctest::evaluation
