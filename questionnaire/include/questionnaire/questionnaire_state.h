#pragma once

#include "common/state_file.h"
#include "scoring/answered_test.h"

namespace voctest::questionnaire {

// Everything dalvo1 keeps for one run: the state arrays as read from
// "pro.dat" and the working variables of its prompts. All numbers are
// single floats, 0 at the start.
struct QuestionnaireState {
  base::StateArrays arrays{base::kProfessions};
  float study_grade = 0;    // working copy of rating[190]
  float sound_base = 0;     // 100 with sound on, 0 once switched off
  float analysis_mode = 0;  // 0 detailed, 1 rapid
  float current_answer = 0;
  scoring::StudySums study_sums;
  float answer_count = 0;
  float window_row = 0;
  float window_col = 0;

  float& rating(int slot) { return arrays.rating[slot]; }
};

}  // namespace voctest::questionnaire
