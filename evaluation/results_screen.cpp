#include "evaluation/results_screen.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/console.h"
#include "common/cp850.h"
#include "evaluation/assessment.h"
#include "evaluation/evaluation_state.h"
#include "evaluation/keys.h"
#include "evaluation/exclusions.h"
#include "evaluation/printed_report.h"
#include "evaluation/save_routine.h"

namespace {

constexpr int kMostRanked = 50;
constexpr int kBestShown = 20;
constexpr int kRowsPerPause = 20;
constexpr std::string_view kBar = "\xB3";

struct ResultTexts {
  std::string choice = cp850("Qual Opção Deseja:");
  std::string lists = cp850("V: As Vinte Profissões mais Provaveis      T: Todas as Provaveis");
  std::string header = cp850("PROFISSÕES MAIS PROVÁVEIS DE SE ATINGIR (em %)   ");
};

const ResultTexts& texts() {
  static const ResultTexts t;
  return t;
}

// How many places the user asked for; Esc ends the program.
int choose_list(Console& console, EvaluationState& state, int ranked_count) {
  console.set_colour(0, 7);
  console.print_line();
  console.tone(1000, 1);
  console.move_cursor(std::nullopt, 5);
  console.print_line(texts().choice);
  console.print_line();
  console.set_colour(4);
  console.move_cursor(std::nullopt, 5);
  console.print_line(texts().lists);
  state.last_key = console.wait_for_key();
  if (is_key(state.last_key, 'V')) return std::min(kBestShown, ranked_count);
  if (state.last_key == "\x1b") {
    console.set_colour(7, 0);
    console.clear_screen();
    console.beep();
    console.end_program();
  }
  return ranked_count;
}

void list_row(Console& console, const EvaluationState& state, int k, int i, float divisor, int row_counter) {
  const float s = state.arrays.score[static_cast<size_t>(i)];
  console.set_colour(0, row_counter % 2 == 0 ? 7 : 3);
  console.tab_to(2);
  console.print_text(kBar);
  console.print_number(static_cast<float>(k), "###");
  console.set_colour(5);
  console.tab_to(7);
  console.print_text(kBar);
  console.print_text("Ind=");
  console.print_number(static_cast<float>(i), "###");
  console.set_colour(10);
  console.tab_to(16);
  console.print_text(kBar);
  console.print_text("Ptos= ");
  console.print_number(s, "#####");
  console.set_colour(4);
  console.tab_to(28);
  console.print_text(kBar);
  console.print_text("Suces(%): ");
  console.print_number(success_percentage(k, s, divisor), "##.##");
  console.tab_to(45);
  console.print_text(kBar);
  const EducationLevel level = education_level(i);
  console.set_colour(level.colour);
  console.print_text("Niv: ");
  console.print_text(level.text);
  console.set_colour(1);
  console.tab_to(55);
  console.print_text(kBar);
  console.print_text("Prof: ");
  console.print_text(std::string_view(state.arrays.entry[static_cast<size_t>(i)]).substr(0, 17));
  console.print_text(kBar);
  console.tab_to(80);
  console.print_line(" ");
}

void show_list(Console& console, EvaluationState& state, const std::vector<int>& places, int shown_count) {
  console.set_colour(0, 7);
  console.move_cursor(25, 1);
  console.print_line(Console::repeat_char(80, ' '));
  console.print_line();

  console.set_colour(9, 1);
  console.tab_to(2);
  console.print_text(state.mode_text);
  console.set_colour(14);
  console.tab_to(18);
  console.print_text(texts().header);
  console.set_colour(11);
  console.print_text(state.archive_name);
  console.tab_to(80);
  console.print_text(" ");

  const float divisor = success_divisor(top_score(state, places));
  int row_counter = 0;
  for (int k = 1; k <= shown_count; ++k) {
    ++row_counter;
    list_row(console, state, k, places[static_cast<size_t>(k - 1)], divisor, row_counter);
    if (row_counter > kRowsPerPause) {
      console.tone(100, 1);
      row_counter = 0;
      state.last_key = console.wait_for_key();
      if (state.last_key == "\x1b") break;
    }
  }
  console.print_text(Console::repeat_char(80, '-'));
}

void print_menu(Console& console, const EvaluationState& state) {
  console.set_colour(1, 7);
  console.print_line();
  console.tone(1000, 1);
  console.tab_to(2);
  console.print_text("V-Voltar    R-Refazer    A-Arquivos    S-Salvar    I-Imprimir    ");
  if (state.will_mode != 1) console.print_text("C-Comentarios");
}

}  // namespace

EducationLevel education_level(int index) {
  if (index <= 110) return {"Sup", 14};
  if (index <= 150) return {"Sec", 9};
  if (index <= 180) return {"Pri", 0};
  return {"Ger", 11};
}

std::vector<int> rank_professions(EvaluationState& state) {
  StateArrays& a = state.arrays;
  const int n = a.size();
  std::vector<float> work_score(a.score);
  std::fill(a.ranking.begin() + 1, a.ranking.end(), 0.0f);
  std::vector<int> places;
  for (int k = 1; k <= n; ++k) {
    // NaN never wins a comparison, so a damaged score stays out of the list.
    float best = -1;
    int best_index = 0;
    for (int j = 1; j <= n; ++j) {
      if (work_score[static_cast<size_t>(j)] > best) {
        best = work_score[static_cast<size_t>(j)];
        best_index = j;
      }
    }
    if (!(best > 0)) break;
    a.ranking[static_cast<size_t>(k)] = static_cast<float>(best_index);
    work_score[static_cast<size_t>(best_index)] = 0;
    places.push_back(best_index);
  }
  return places;
}

float top_score(const EvaluationState& state, const std::vector<int>& places) {
  return state.arrays.score[places.empty() ? 0 : static_cast<size_t>(places.front())];
}

float success_divisor(float top_score) {
  if (top_score > 40000) return 900;
  if (top_score > 30000) return 700;
  return 500;
}

float success_percentage(int place, float score, float divisor) {
  const float k = static_cast<float>(place);
  return ((175.0f - k) / 175.0f + 0.12f) * score / divisor;
}

void results_screen(Console& console, EvaluationState& state) {
  apply_exclusions(state);
  console.tone(2000, 1);
  console.print_line();
  const std::vector<int> places = rank_professions(state);
  const int ranked_count = std::min(kMostRanked, static_cast<int>(places.size()));

  for (;;) {
    const int shown_count = choose_list(console, state, ranked_count);
    show_list(console, state, places, shown_count);
    print_menu(console, state);
    for (bool choose_again = false; !choose_again;) {
      state.last_key = console.wait_for_key();
      const std::string& key = state.last_key;
      if (key == "\x1b") {
        console.beep();
        console.set_colour(7, 0);
        console.clear_screen();
        return;
      }
      if (is_key(key, 'R') || is_key(key, 'A')) return;
      if (is_key(key, 'S')) {
        state.run_stage() = 3;
        state.will_mode = 0;
        save_routine(console, state);
        print_menu(console, state);
      } else if (is_key(key, 'C')) {
        student_assessment(console, state);
        console.move_cursor(22, 3);
      } else {
        if (is_key(key, 'I')) print_report(console, state, places, shown_count);
        choose_again = true;
      }
    }
  }
}
