#pragma once

// The ranked list of the test that dalvo2 holds, as the results screen and
// the printed report use it.

#include "scoring/evaluate.h"

namespace voctest::evaluation {

struct EvaluationState;

// The list of the scores in memory as the results screen shows it: the
// filters applied to the scores themselves and the ranking put in the
// arrays, as a later save stores them.
scoring::RankedList list_results(EvaluationState& state);

}  // namespace voctest::evaluation
