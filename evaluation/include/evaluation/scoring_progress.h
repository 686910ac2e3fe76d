#pragma once

#include "scoring/scoring.h"

namespace voctest::common {
class Console;
}

namespace voctest::evaluation {

struct EvaluationState;

// The gates of the scoring run that the state is set for: its working study
// grade (9 in Will mode), its sex letter and the school level.
scoring::ScoringGates run_gates(const EvaluationState& state);

// The progress of the next rule of the run: the frame at the first rule,
// the percentage and, unless Esc was pressed, the bar. Returns false on
// Esc. Every other key pressed meanwhile is read and dropped.
bool show_rule_progress(common::Console& console, EvaluationState& state);

// One scoring rule applied by hand to every profession: its progress, Esc
// (saving what the run has, then ending the program), digit selection,
// gates and points.
void apply_rule(common::Console& console, EvaluationState& state, float position, float answer, float weight);

// The whole rule table, in order, with its progress: the scores of the
// state become those of the run; Esc saves what the run has so far and
// ends the program.
void apply_all_rules(common::Console& console, EvaluationState& state);

}  // namespace voctest::evaluation
