#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/state_file.h"
#include "evaluation/scoring.h"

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

// Everything dalvo2 holds while it runs: the test (the state arrays for
// indices 0..215, with the scratch array rule_digit of the scoring engine)
// and the values its screens hand to one another. Texts start empty and
// numbers at 0.
struct EvaluationState {
  StateArrays arrays{kRecordsRead};

  float study_grade = 0;  // working copy of rating[190]; 9 during a Will-mode run
  float saved_grade = 0;  // study_grade before Will mode replaced it
  float will_mode = 0;    // 1 in Will mode ("Vontade"), 0 in Capacity mode
  std::string mode_text;  // "-Cap-" or "-Vont-"
  std::string sex_letter;    // "M", "F" or empty
  std::string archive_name;  // the archive last reopened, with its extension
  std::string last_key;      // the key most recently read by a screen
  float progress_count = 0;  // rules applied in the current scoring run
  int error_number = 0;      // the last trapped run-time error
  ScoringCache scoring_cache;

  float& rating(int slot) { return arrays.rating[static_cast<size_t>(slot)]; }
  float& run_stage() { return rating(kRunStageSlot); }
};
