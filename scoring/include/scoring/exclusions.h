#pragma once

#include <span>
#include <string>
#include <vector>

#include "content/exclusion_table.h"
#include "scoring/scoring.h"

namespace voctest::scoring {

// Clears the scores of the professions ruled out by single answers, of
// the vacant indices and, for a study grade above 6, of professions 151-187:
// `entries` and `scores` indexed from 1 (index 0 unused), `study_grade` the
// student's own.
void apply_exclusions(std::span<const std::string> entries, const Ratings& ratings, float study_grade,
                      std::span<float> scores);

// Why the filters clear a profession's score: an answer filter (numbered
// 1..23) with the answers that fired it, the vacant index, or the high
// study grade.
struct Exclusion {
  enum class Kind { answer_filter, vacant, high_study_grade } kind = Kind::answer_filter;
  int filter = 0;
  std::vector<std::pair<int, float>> answers;  // question and rating, those below 4
};

std::vector<Exclusion> exclusions_of(int index, std::span<const std::string> entries, const Ratings& ratings,
                                     float study_grade);
// Whether exclusions_of has anything for the profession, without telling what.
bool excluded(int index, std::span<const std::string> entries, const Ratings& ratings, float study_grade);

// The filters of one test, their answers read once, for the exclusions of
// many professions.
class TestFilters {
 public:
  TestFilters(const Ratings& ratings, float study_grade);
  // What exclusions_of gives for the profession.
  std::vector<Exclusion> of(int index, std::span<const std::string> entries) const;

 private:
  std::vector<Exclusion> fired_;  // in filter order, with the answers that fired them
  float study_grade_;
};

}  // namespace voctest::scoring
