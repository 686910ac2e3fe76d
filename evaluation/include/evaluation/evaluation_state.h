#pragma once

#include <cstddef>
#include <string>

#include "base/state_record.h"

namespace voctest::evaluation {

struct EvaluationState;

// Everything dalvo2 holds while it runs: the test (the state arrays for
// indices 0..215, with the scratch array rule_digit of the scoring engine)
// and the values its screens hand to one another. Texts start empty and
// numbers at 0.
struct EvaluationState {
  base::StateArrays arrays{base::kProfessions};

  float study_grade = 0;           // working copy of rating[190]; 9 during a Will-mode run
  float saved_grade = 0;           // study_grade before Will mode replaced it
  float will_mode = 0;             // 1 in Will mode ("Vontade"), 0 in Capacity mode
  bool comments_withheld = false;  // the lab keeps the assessment for the counsellor
  std::string mode_text;           // "-Cap-" or "-Vont-"
  std::string sex_letter;          // "M", "F" or empty
  std::string archive_name;        // the archive last reopened, with its extension
  std::string reopened_from;       // the archive the test in memory came from; empty after a state read
  std::string last_key;            // the key most recently read by a screen
  float progress_count = 0;        // rules applied in the current scoring run
  int error_number = 0;            // the last trapped run-time error

  float& rating(int slot) { return arrays.rating[slot]; }
  float& run_stage() { return rating(base::kRunStageSlot); }
};

}  // namespace voctest::evaluation
