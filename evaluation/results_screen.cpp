/*
 * Shows the ranked list and runs its menu. list_results ranks once on entry, and that one list
 * then feeds the screen rows and the printed report. Each pass of the outer loop asks for the list
 * length, draws the rows and the menu, and then reads keys. Every key goes through last_key, which
 * is also how the caller learns why the screen was left.
 */
#include "evaluation/results_screen.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "base/cp850.h"
#include "common/colours.h"
#include "common/console.h"
#include "common/keys.h"
#include "evaluation/assessment.h"
#include "evaluation/evaluation_state.h"
#include "evaluation/printed_report.h"
#include "evaluation/ranked_list.h"
#include "evaluation/save_routine.h"
#include "scoring/exclusions.h"

namespace voctest::evaluation {

using namespace common;
using namespace base;
using namespace content;
using namespace scoring;

namespace {

constexpr int kRowsPerPause = 20;

struct ResultTexts {
  std::string choice = cp850("Qual Opção Deseja:");
  std::string lists = cp850("V: As Vinte Profissões mais Provaveis      T: Todas as Provaveis");
  std::string header = cp850("PROFISSÕES MAIS PROVÁVEIS DE SE ATINGIR (em %)   ");
};

// Built on the first call and kept, so the cp850 conversion runs only once.
const ResultTexts& texts() {
  static const ResultTexts t;
  return t;
}

// How many places the user asked for; Esc ends the program.
int choose_list(Console& console, EvaluationState& state, int ranked_count) {
  console.set_colour(kBlack, kWhite);
  console.print_line();
  console.tone(1000, 1);
  console.move_cursor(std::nullopt, 5);
  console.print_line(texts().choice);
  console.print_line();
  console.set_colour(kRed);
  console.move_cursor(std::nullopt, 5);
  console.print_line(texts().lists);
  state.last_key = console.wait_for_key();
  if (is_key(state.last_key, 'V')) return list_length(static_cast<std::size_t>(ranked_count), true);
  if (state.last_key == kEsc) leave_program(console, LeaveBeep::after_clear);
  // Any key other than V or Esc counts as T and gives the full list.
  return ranked_count;
}

void list_row(Console& console, const EvaluationState& state, const RankedList& list, int k, int row_counter) {
  // Places count from 1 but the vector from 0; the result is the profession's index, which selects
  // its listed score and its entry.
  const int i = list.places[k - 1];
  const std::string& entry = state.arrays.entry[i];
  const std::array<std::string, 6> values = result_values(k, i, list.listed[i], list.divisor, entry);
  console.set_colour(kBlack, row_counter % 2 == 0 ? kWhite : kCyan);
  for (std::size_t c = 0; c < kResultColumns.size(); ++c) {
    const ResultColumn& col = kResultColumns[c];
    if (col.set_colour) console.set_colour(col.colour);
    console.tab_to(col.tab);
    console.print_text(kResultBar);
    // Set after the bar is printed, so the bar keeps the column's colour and only the label and
    // value take that of the education level.
    if (col.level_colour) console.set_colour(education_level(i).colour);
    console.print_text(col.screen_label);
    console.print_text(values[c]);
  }
  console.print_text(kResultBar);
  console.tab_to(80);
  console.print_line(" ");
}

void show_list(Console& console, EvaluationState& state, const RankedList& list, int shown_count) {
  console.set_colour(kBlack, kWhite);
  console.move_cursor(25, 1);
  console.print_line(Console::repeat_char(80, ' '));
  console.print_line();

  console.set_colour(kLightBlue, kBlue);
  console.tab_to(2);
  console.print_text(state.mode_text);
  console.set_colour(kYellow);
  console.tab_to(18);
  console.print_text(texts().header);
  console.set_colour(kLightCyan);
  console.print_text(state.archive_name);
  console.tab_to(80);
  console.print_text(" ");

  int row_counter = 0;
  for (int k = 1; k <= shown_count; ++k) {
    ++row_counter;
    list_row(console, state, list, k, row_counter);
    // Tested after the row is drawn, so the pause comes after the 21st row and a list of 20 runs
    // through without one.
    if (row_counter > kRowsPerPause) {
      console.tone(100, 1);
      row_counter = 0;
      state.last_key = console.wait_for_key();
      // Esc only cuts the list short here; the closing line and the menu still follow.
      if (state.last_key == kEsc) break;
    }
  }
  console.print_text(Console::repeat_char(80, '-'));
}

void print_menu(Console& console, const EvaluationState& state) {
  console.set_colour(kBlue, kWhite);
  console.print_line();
  console.tone(1000, 1);
  console.tab_to(2);
  console.print_text("V-Voltar    R-Refazer    A-Arquivos    S-Salvar    I-Imprimir    ");
  // Left out in Will mode, where student_assessment draws nothing.
  if (state.will_mode != 1) console.print_text("C-Comentarios");
}

}  // namespace

void results_screen(Console& console, EvaluationState& state) {
  // Must come before anything is drawn, as it also writes the filtered scores and the ranking into
  // the state that a later save stores.
  const RankedList list = list_results(state);
  console.tone(2000, 1);
  console.print_line();
  const int ranked_count = static_cast<int>(list.list.size());

  for (;;) {
    const int shown_count = choose_list(console, state, ranked_count);
    show_list(console, state, list, shown_count);
    print_menu(console, state);
    // S and C stay in this inner loop with the same list on screen; setting choose_again goes back
    // to the choice of list.
    for (bool choose_again = false; !choose_again;) {
      state.last_key = console.wait_for_key();
      // A reference, so a question asked during the save changes key too; the else-if chain does
      // not test it again after that.
      const std::string& key = state.last_key;
      if (key == kEsc) {
        clear_for_leaving(console, LeaveBeep::before_clear);
        return;
      }
      // The caller tells R from A by last_key.
      if (is_key(key, 'R') || is_key(key, 'A')) return;
      if (is_key(key, 'S')) {
        state.run_stage() = 3;
        state.will_mode = 0;
        save_routine(console, state);
        // The save may have printed its questions below the old menu, so the menu is drawn again.
        print_menu(console, state);
      } else if (is_key(key, 'C')) {
        student_assessment(console, state);
        console.move_cursor(22, 3);
      } else {
        if (is_key(key, 'I')) print_report(console, state, list, shown_count);
        choose_again = true;
      }
    }
  }
}

}  // namespace voctest::evaluation
