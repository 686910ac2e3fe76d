#pragma once

class Console;
struct EvaluationState;

// Lists, reopens and deletes archived tests. Returns only once an archived
// test is in memory; otherwise ends the program or starts tarvelin.
void archive_dialog(Console& console, EvaluationState& state);
