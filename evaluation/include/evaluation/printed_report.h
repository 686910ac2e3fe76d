#pragma once

#include "scoring/evaluate.h"

namespace voctest::common {
class Console;
}

namespace voctest::evaluation {

struct EvaluationState;

// The result list on the printer: title, header, the first `shown_count`
// places of the list (from list_results) and the rule lines.
void print_report(common::Console& console, const EvaluationState& state, const scoring::RankedList& list,
                  int shown_count);

}  // namespace voctest::evaluation
