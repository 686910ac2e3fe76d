#pragma once

namespace voctest::common {
class Console;
}

namespace voctest::evaluation {

struct EvaluationState;

// Lists, reopens and deletes archived tests. Returns only once an archived
// test is in memory; otherwise ends the program or starts tarvelin.
void archive_dialog(common::Console& console, EvaluationState& state);

}  // namespace voctest::evaluation
