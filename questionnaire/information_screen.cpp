#include "questionnaire/information_screen.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp850.h"
#include "common/colours.h"
#include "common/console.h"
#include "common/keys.h"
#include "content/questionnaire_texts.h"
#include "questionnaire/questionnaire_state.h"
#include "questionnaire/rating_prompt.h"

namespace voctest::questionnaire {

using namespace common;
using namespace base;
using namespace content;

namespace {

// Drawings of the label per step of its colour cycle.
constexpr int kLabelCycle = 5000;

struct InformationTexts {
  std::string title, vertical, top, bottom, principle, last_line;
  std::vector<std::string> first_page, second_page_head, second_page_tail;
};

template <size_t N>
std::vector<std::string> coded(const std::array<std::string_view, N>& lines) {
  std::vector<std::string> out;
  for (std::string_view line : lines) out.push_back(cp850(line));
  return out;
}

const InformationTexts& texts() {
  static const InformationTexts t = [] {
    InformationTexts x;
    x.title = cp850(kInformationTitle);
    x.vertical = cp850("│");
    x.top = cp850("┌") + Console::repeat_char(74, '\xC4') + cp850("┐");
    x.bottom = cp850("└") + Console::repeat_char(74, '\xC4') + cp850("┘");
    x.principle = cp850(kInformationPrinciple);
    x.last_line = cp850(kInformationLastLine);
    x.first_page = coded(kInformationFirstPage);
    x.second_page_head = coded(kInformationSecondPageHead);
    x.second_page_tail = coded(kInformationSecondPageTail);
    return x;
  }();
  return t;
}

void print_framed_lines(Console& console, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    console.tab_to(4);
    console.print_line(line);
  }
}

void print_empty_framed_row(Console& console) {
  console.tab_to(4);
  console.print_text(texts().vertical);
  console.tab_to(79);
  console.print_line(texts().vertical);
}

void draw_first_page(Console& console, const QuestionnaireState& state) {
  const InformationTexts& t = texts();
  console.set_colour(kBlue, kWhite);
  console.clear_screen();
  console.set_colour(kLightGreen, kRed);
  console.tab_to(23);
  console.print_text(t.title);
  console.tab_to(80);
  console.print_line(" ");
  console.set_colour(kBlack, kWhite);
  sound_click(console, state, 30);
  console.tab_to(64);
  console.print_line("(Enter: Continua)");
  console.print_line();
  console.set_colour(kBlue);
  console.tab_to(4);
  console.print_line(t.top);
  print_empty_framed_row(console);
  console.tab_to(4);
  console.print_text(t.vertical);
  console.set_colour(kLightCyan, kGreen);
  console.print_text(t.principle);
  console.set_colour(kBlue, kWhite);
  console.print_line(t.vertical);
  print_empty_framed_row(console);
  print_framed_lines(console, t.first_page);
}

// Printed on row 24, each line moves the page up by one.
void draw_second_page(Console& console) {
  const InformationTexts& t = texts();
  print_framed_lines(console, t.second_page_head);
  print_empty_framed_row(console);
  print_framed_lines(console, t.second_page_tail);
  console.tab_to(4);
  console.print_text(t.last_line);
  console.tab_to(79);
  console.print_line(t.vertical);
  // Without a line break: one would scroll the foot off row 24.
  console.move_cursor(24, 4);
  console.print_text(t.bottom);
}

// One drawing per keyboard poll, alternating yellow with the cycle colour,
// which moves on after every 5000 drawings.
void flicker_label(Console& console) {
  int colour = kBlack, next_colour = kBlack, drawings = 0;
  for (;;) {
    console.set_colour(colour);
    console.move_cursor(24, 60);
    console.print_text("( Lorvanes )");
    colour = next_colour;
    ++drawings;
    if (drawings % 2 == 0) colour = kYellow;
    if (drawings > kLabelCycle) {
      drawings = 1;
      ++next_colour;
    }
    if (next_colour > kBrightWhite) next_colour = kGrey;
    if (!console.read_key().empty()) return;
  }
}

}  // namespace

void show_information(Console& console, const QuestionnaireState& state) {
  draw_first_page(console, state);
  const std::string key = console.wait_for_key();
  sound_click(console, state);
  if (key == kEsc) return;
  draw_second_page(console);
  flicker_label(console);
}

}  // namespace voctest::questionnaire
