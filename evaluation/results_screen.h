#pragma once

#include <string_view>
#include <vector>

class Console;
struct EvaluationState;

// The education level of a catalogue index and its colour in the list.
struct EducationLevel {
  std::string_view text;  // "Sup", "Sec", "Pri" or "Ger"
  int colour;
};
EducationLevel education_level(int index);

// Places every profession with a positive score in `ranking`, highest
// first, ties to the lower index; returns the places filled, in order.
std::vector<int> rank_professions(EvaluationState& state);

// The score of the first place (that of index 0, never set, when nothing
// is ranked).
float top_score(const EvaluationState& state, const std::vector<int>& places);

// 500, or 700 above a top score of 30000, or 900 above 40000.
float success_divisor(float top_score);

// The success percentage of the profession in place k with score s.
float success_percentage(int place, float score, float divisor);

// The ranked list with its menu. Returns on Esc, R, r, A or a, with the
// key in last_key; Esc at the choice of list ends the program.
void results_screen(Console& console, EvaluationState& state);
