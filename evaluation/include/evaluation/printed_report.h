#pragma once

#include "scoring/evaluate.h"

class Console;
struct EvaluationState;

// The result list on the printer: title, header, the first `shown_count`
// places of the list (from list_results) and the rule lines.
void print_report(Console& console, const EvaluationState& state, const RankedList& list, int shown_count);
