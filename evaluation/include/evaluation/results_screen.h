#pragma once

#include <vector>

#include "scoring/ranking.h"

namespace voctest::common {
class Console;
}

namespace voctest::evaluation {

struct EvaluationState;

// The ranked list with its menu. Returns on Esc, R, r, A or a, with the
// key in last_key; Esc at the choice of list ends the program.
void results_screen(common::Console& console, EvaluationState& state);

}  // namespace voctest::evaluation
