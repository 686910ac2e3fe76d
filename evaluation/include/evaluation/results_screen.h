#pragma once

#include <vector>

#include "scoring/ranking.h"

class Console;
struct EvaluationState;

// The ranked list with its menu. Returns on Esc, R, r, A or a, with the
// key in last_key; Esc at the choice of list ends the program.
void results_screen(Console& console, EvaluationState& state);
