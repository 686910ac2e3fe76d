#pragma once

#include <vector>

#include "evaluation/ranking.h"

class Console;
struct EvaluationState;

// Places every profession with a positive score in `ranking`, highest
// first, ties to the lower index; returns the places filled, in order.
std::vector<int> rank_professions(EvaluationState& state);

// The score of the first place (that of index 0, never set, when nothing
// is ranked).
float top_score(const EvaluationState& state, const std::vector<int>& places);

// The ranked list with its menu. Returns on Esc, R, r, A or a, with the
// key in last_key; Esc at the choice of list ends the program.
void results_screen(Console& console, EvaluationState& state);
