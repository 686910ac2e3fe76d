#include "evaluation/save_routine.h"

#include <optional>
#include <string>

#include "common/console.h"
#include "common/state_file.h"
#include "evaluation/evaluation_state.h"

namespace {
constexpr std::size_t kArchiveNameLength = 8;
}  // namespace

void save_routine(Console& console, EvaluationState& state) {
  if (state.will_mode == 1) state.study_grade = state.saved_grade;
  state.rating(kStudyGradeSlot) = state.study_grade;

  if (state.run_stage() >= 3 && state.will_mode != 1) {
    console.set_colour(4, 7);
    console.tone(4000, 1);
    console.print_line();
    console.print_line();
    console.move_cursor(std::nullopt, 5);
    console.print_text("Deseja Arquivar em Qual Nome: ");
    std::string name = console.input_text("");
    if (name.empty()) return;
    if (name.size() > kArchiveNameLength) name.resize(kArchiveNameLength);
    write_records(console, state.arrays, kRecordsRead, name + ".krk");
    return;
  }

  // A Will-mode run and an interrupted run go to the state file instead.
  state.run_stage() = 3;
  write_state_file(console, state.arrays, kRecordsRead);
}
