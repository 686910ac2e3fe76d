#pragma once

class Console;
struct EvaluationState;

// Applies one scoring rule to every profession (progress display, Esc
// abort through the save routine, digit selection, gates, points).
void apply_rule(Console& console, EvaluationState& state, float position, float answer, float weight);

// The whole rule table, in order, one apply_rule each.
void apply_all_rules(Console& console, EvaluationState& state);
