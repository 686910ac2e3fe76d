#include "evaluation/printed_report.h"

#include <string>

#include "common/console.h"
#include "common/cp850.h"
#include "evaluation/evaluation_state.h"
#include "evaluation/results_screen.h"

namespace {

struct ReportTexts {
  std::string title = cp850("TESTE VOCACIONAL: PROFISSÕES - TARVELIN 1.1 -");
  std::string header = cp850("PROFISSÕES MAIS PROVAVEIS DE SE ATINGIR (em %)  ");
  std::string rule = std::string(78, '\xC4');
};

const ReportTexts& texts() {
  static const ReportTexts t;
  return t;
}

constexpr std::string_view kBar = "\xB3";

}  // namespace

void print_report(Console& console, const EvaluationState& state, const std::vector<int>& places, int shown_count) {
  const ReportTexts& t = texts();
  console.printer_tab_to(20);
  console.printer_text(t.title);
  console.printer_tab_to(80);
  console.printer_line(" ");
  console.printer_line();
  console.printer_line();
  console.printer_tab_to(18);
  console.printer_text(t.header);
  console.printer_text(state.archive_name);
  console.printer_tab_to(2);
  console.printer_line(t.rule);

  const float divisor = success_divisor(top_score(state, places));
  for (int k = 1; k <= shown_count && k <= static_cast<int>(places.size()); ++k) {
    const int i = places[static_cast<size_t>(k - 1)];
    const float s = state.arrays.score[static_cast<size_t>(i)];
    console.printer_tab_to(2);
    console.printer_text(kBar);
    console.printer_number(static_cast<float>(k), "###");
    console.printer_tab_to(7);
    console.printer_text(kBar);
    console.printer_text("Ind=");
    console.printer_number(static_cast<float>(i), "###");
    console.printer_tab_to(16);
    console.printer_text(kBar);
    console.printer_text("Ptos=");
    console.printer_number(s, "#####");
    console.printer_tab_to(28);
    console.printer_text(kBar);
    console.printer_text("Suces(%): ");
    console.printer_number(success_percentage(k, s, divisor), "##.##");
    console.printer_tab_to(45);
    console.printer_text(kBar);
    console.printer_text("Niv: ");
    console.printer_text(education_level(i).text);
    console.printer_tab_to(55);
    console.printer_text(kBar);
    console.printer_text("Prof: ");
    console.printer_text(std::string_view(state.arrays.entry[static_cast<size_t>(i)]).substr(0, 17));
    console.printer_line(kBar);
  }
  console.printer_tab_to(2);
  console.printer_line(t.rule);
}
