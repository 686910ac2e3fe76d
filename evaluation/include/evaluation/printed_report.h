#pragma once

#include <vector>

class Console;
struct EvaluationState;

// The result list on the printer: title, header, the first `shown_count`
// places of `places` (from rank_professions) and the rule lines.
void print_report(Console& console, const EvaluationState& state, const std::vector<int>& places, int shown_count);
