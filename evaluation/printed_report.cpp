#include "evaluation/printed_report.h"

#include <array>
#include <string>

#include "base/cp850.h"
#include "common/console.h"
#include "evaluation/evaluation_state.h"
#include "scoring/ranking.h"

namespace voctest::evaluation {

using namespace common;
using namespace base;
using namespace scoring;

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

}  // namespace

void print_report(Console& console, const EvaluationState& state, const RankedList& list, int shown_count) {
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

  for (int k = 1; k <= shown_count && k <= static_cast<int>(list.places.size()); ++k) {
    const int i = list.places[k - 1];
    const std::array<std::string, 6> values = result_values(k, i, list.listed[i], list.divisor, state.arrays.entry[i]);
    for (std::size_t c = 0; c < kResultColumns.size(); ++c) {
      console.printer_tab_to(kResultColumns[c].tab);
      console.printer_text(kResultBar);
      console.printer_text(kResultColumns[c].printed_label);
      console.printer_text(values[c]);
    }
    console.printer_line(kResultBar);
  }
  console.printer_tab_to(2);
  console.printer_line(t.rule);
}

}  // namespace voctest::evaluation
