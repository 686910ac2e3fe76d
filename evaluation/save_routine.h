#pragma once

class Console;
struct EvaluationState;

// Stores the test in memory: a named archive in Capacity mode once the run
// stage is 3, else the state file; puts a Will-mode grade back first.
void save_routine(Console& console, EvaluationState& state);
