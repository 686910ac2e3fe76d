#pragma once

// What the study grade does to a Capacity list, free of any screen. The
// grade acts twice: the gate that closes a profession demanding more than
// the student's grade, and the filter that clears professions 151-187 above
// grade 6. Scored without both, in the mode's own rules and its other
// filters, the list shows what they removed.

#include <span>
#include <string>
#include <vector>

#include "scoring/scoring.h"

namespace voctest::scoring {

struct GradeRemoval {
  enum class By { minimum, filter };
  int index = 0;  // catalogue index
  int place = 0;  // the place it would take without the grade's two effects, from 1
  By by = By::minimum;
};

// The professions among the first `places` of the list scored without the
// grade's gate and filter that the student's grade removes, in that list's
// order. `capacity` holds the Capacity gates (the student's own grade).
std::vector<GradeRemoval> removed_by_study_grade(std::span<const std::string> entries, const Ratings& ratings,
                                                 const ScoringGates& capacity, int places);
// The same from the scores of those answers with the grade's gate open
// (those of a Will-mode run), for a caller that has them already.
std::vector<GradeRemoval> removed_by_study_grade(std::span<const std::string> entries, const Ratings& ratings,
                                                 const ScoringGates& capacity, int places, Scores open_scores);

// The code a program reads for each: "minimo" or "filtro".
const char* removal_code(GradeRemoval::By by);

}  // namespace voctest::scoring
