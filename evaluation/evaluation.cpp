#include "evaluation/evaluation.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/cp850.h"
#include "base/errors.h"
#include "base/lab_switches.h"
#include "common/colours.h"
#include "common/console.h"
#include "common/frames.h"
#include "common/keys.h"
#include "common/state_file.h"
#include "evaluation/archive_dialog.h"
#include "evaluation/evaluation_state.h"
#include "evaluation/results_screen.h"
#include "evaluation/save_routine.h"
#include "evaluation/scoring_progress.h"
#include "scoring/archive_check.h"
#include "scoring/scoring.h"

namespace voctest::evaluation {

using namespace common;
using namespace base;
using namespace scoring;

namespace {

constexpr std::string_view kVersion = " - TARVELIN 1.1 -";

struct DriverTexts {
  std::string mode_title = cp850("TESTE VOCACIONAL: PROFISSõES");
  std::string processing_title = cp850("TESTE VOCACIONAL: PROFISSÕES");
  std::string mode_question = cp850("Pretende saber qual é a sua:    V -Vontade    ou    C -Capacidade ");
};

const DriverTexts& texts() {
  static const DriverTexts t;
  return t;
}

void read_state(Console& console, EvaluationState& state) {
  state.study_grade = read_state_file(console, state.arrays);
  state.reopened_from.clear();
  if (state.run_stage() < 1) end_without_test(console);
  // Refused before it is scored or saved: a test that could not come from
  // the programs would give an archive that no one can reopen.
  if (const auto damage = find_test_damage(state.arrays, TestFile::state_file))
    end_without_test(console, damage->reason);
}

void choose_mode(Console& console, EvaluationState& state) {
  console.tone(1000, 1);
  console.set_colour(kBlue, kWhite);
  console.clear_screen();
  draw_title_line(console, 20, texts().mode_title, kVersion, TitleEnd::line);
  console.print_line();
  console.print_line();
  state.mode_text = "-Cap-";
  std::fill(state.arrays.score.begin() + 1, state.arrays.score.end(), 0.0f);
  state.will_mode = 0;
  console.set_colour(kBlack, kWhite);
  console.print_line();
  console.print_line();
  state.sex_letter = sex_letter_of(state.rating(kSexSlot), state.sex_letter);
  console.set_colour(kLightGreen, kMagenta);
  console.tab_to(5);
  console.print_line(texts().mode_question);
  for (;;) {
    state.last_key = console.wait_for_key();
    if (state.last_key == kEsc) leave_program(console, LeaveBeep::after_clear);
    if (is_key(state.last_key, 'V')) {
      state.saved_grade = state.study_grade;
      state.mode_text = "-Vont-";
      state.study_grade = 9;
      state.will_mode = 1;
      return;
    }
    if (is_key(state.last_key, 'C')) return;
  }
}

void scoring_run(Console& console, EvaluationState& state) {
  choose_mode(console, state);
  console.set_colour(kBlue, kWhite);
  console.clear_screen();
  draw_title_line(console, 21, texts().processing_title, kVersion, TitleEnd::line);
  console.print_line();
  console.print_line();
  console.tone(500, 1);
  draw_shadowed_box(console, {3, 1, 25, 80}, {4, 2, 24, 79}, kBlack, kMagenta);
  console.set_colour(kWhite, kWhite);
  draw_frame(console, 5, 4, 23, 77);
  state.progress_count = 0;
  console.move_cursor(6, 5);
  console.set_colour(kYellow, kRed);
  console.print_text("       AGUARDE!         ");
  apply_all_rules(console, state);
  state.run_stage() = 3;
  save_routine(console, state);
}

// R or r asks for the same test again; any other key starts a new one.
bool redo_wanted(Console& console, EvaluationState& state) {
  console.tone(5000, 1);
  console.print_line();
  console.set_colour(kMagenta);
  console.tab_to(5);
  console.print_text("Deseja:     R: Refazer o mesmo (Cap/Vont)      N: Novo");
  console.tab_to(80);
  console.print_line(" ");
  state.last_key = console.wait_for_key();
  return is_key(state.last_key, 'R');
}

[[noreturn]] void evaluation_cycle(Console& console, EvaluationState& state) {
  for (;;) {
    console.tone(1000, 1);
    console.set_colour(kBlack, kWhite);
    console.clear_screen();
    draw_title_line(console, 20, "TESTE VOCACIONAL: PROFISSOES", kVersion, TitleEnd::line);
    if (state.run_stage() == 2) {
      scoring_run(console, state);
    } else {
      archive_dialog(console, state);
    }
    for (;;) {
      results_screen(console, state);
      if (is_key(state.last_key, 'R')) {
        if (!redo_wanted(console, state)) console.run_program("tarvelin");
        scoring_run(console, state);
        continue;
      }
      if (is_key(state.last_key, 'A')) break;
      console.end_program();
    }
  }
}

// An error that reached the trap; a failed save names its file.
struct TrappedError {
  int number = 0;
  std::optional<std::string> failed_save;
  int system_error = 0;
};

TrappedError trapped_error(const ConsoleError& e) {
  if (const auto* save = dynamic_cast<const SaveFailure*>(&e)) return {e.number(), save->file(), e.system_error()};
  return {e.number(), std::nullopt, e.system_error()};
}

// The trap's message for the error; a device fault and a failed save show
// the results again, from memory.
void report_trapped_error(Console& console, EvaluationState& state, const TrappedError& trapped) {
  if (trapped.failed_save) {
    console.beep();
    console.set_colour(kBlack + kBlink);
    console.tab_to(5);
    console.print_line("Nao Foi Possivel Gravar " + *trapped.failed_save + ": " +
                       file_error_cause(trapped.number, trapped.system_error));
    state.last_key = console.wait_for_key();
    results_screen(console, state);
  } else if (state.error_number == error::file_not_found) {
    console.print_line();
    console.set_colour(kBlack + kBlink);
    console.beep();
    console.tab_to(5);
    console.print_line("Nao Existe Nenhum Arquivo     OK?");
    state.last_key = console.wait_for_key();
  } else if (state.error_number == error::device_fault) {
    console.beep();
    console.set_colour(kBlack + kBlink);
    console.tab_to(5);
    console.print_line("Verifique a Impressora");
    state.last_key = console.wait_for_key();
    results_screen(console, state);
  }
}

// Every routine in progress is abandoned: open channels are dropped
// uncommitted, so a half-written archive never replaces the earlier one.
void abandon_operations(Console& console) { console.close_all_quietly(); }

}  // namespace

void dalvo2(Console& console) {
  EvaluationState state;
  state.comments_withheld = lab_switches::comments_withheld();
  std::optional<TrappedError> trapped;
  bool started = false;
  for (;;) {
    if (trapped) {
      const TrappedError error = *trapped;
      state.error_number = error.number;
      trapped.reset();
      abandon_operations(console);
      try {
        report_trapped_error(console, state, error);
      } catch (const ConsoleError& e) {
        trapped = trapped_error(e);
        continue;
      }
      // The trap's own state read is not trapped: its failure ends the
      // program with the console's report.
      read_state(console, state);
    }
    try {
      if (!started) {
        started = true;
        read_state(console, state);
      }
      evaluation_cycle(console, state);
    } catch (const ConsoleError& e) {
      trapped = trapped_error(e);
    }
  }
}

}  // namespace voctest::evaluation
