#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scoring/scoring.h"

class Console;
struct EvaluationState;

// The profile digits of every profession and which professions pass the four
// gates, for the scoring run going on. Entries, study_grade, sex_letter and
// rating[188] stay fixed during a run, and reading 215 scattered entries at
// each of the 880 rules would cost more than all the rest of the run.
struct ScoringCache {
  float last_count = 0;  // progress_count at the call before
  const std::string* entries = nullptr;
  std::size_t count = 0;
  std::uint32_t study_grade = 0;  // bit patterns, so that a NaN compares equal to itself
  std::uint32_t school_level = 0;
  std::string sex_letter;
  ScoringProfiles profiles;

  // Whether the cache describes the run that this call of the engine continues.
  bool holds_for(const EvaluationState& state, std::size_t count) const;
};

// Applies one scoring rule to every profession (progress display, Esc
// abort through the save routine, digit selection, gates, points).
void apply_rule(Console& console, EvaluationState& state, float position, float answer, float weight);

// The whole rule table, in order, one apply_rule each.
void apply_all_rules(Console& console, EvaluationState& state);
