#include "questionnaire/start_menu.h"

#include <string>

#include "base/cp850.h"
#include "common/colours.h"
#include "common/console.h"
#include "common/frames.h"
#include "questionnaire/questionnaire_state.h"
#include "questionnaire/rating_prompt.h"
#include "questionnaire/title_bar.h"

namespace voctest::questionnaire {

using namespace common;
using namespace base;

void draw_start_menu(Console& console, QuestionnaireState& state) {
  static const std::string information = cp850("I= Informaçoes");
  // Silent on the first drawing: the sound comes on only below.
  sound_click(console, state, 50);
  console.set_colour(kBlack, kWhite);
  console.clear_screen();
  draw_questionnaire_title(console);
  state.sound_base = 100;
  console.set_colour(kBlack, kWhite);
  console.tab_to(76);
  console.print_text("Som:S");
  console.set_colour(kLightCyan, kMagenta);
  console.print_line();
  console.tab_to(5);
  console.print_text("Deseja Teste:");

  // Each shadow is drawn after the box before it and covers part of it.
  draw_shadowed_box(console, {6, 15, 11, 45}, {7, 16, 12, 46}, kBlue, kCyan);
  draw_shadowed_box(console, {11, 25, 16, 55}, {12, 26, 17, 56}, kWhite, kBlue);
  draw_shadowed_box(console, {16, 35, 21, 65}, {17, 36, 22, 66}, kWhite, kMagenta);

  console.set_colour(kLightGreen, kCyan);
  console.move_cursor(9, 26);
  console.print_line("N= Novo");
  console.set_colour(kLightGreen, kBlue);
  console.move_cursor(14, 35);
  console.print_line("A= Arquivado");
  console.set_colour(kLightGreen, kMagenta);
  console.move_cursor(19, 44);
  console.print_line(information);

  console.set_colour(kRed, kBlack);
  console.move_cursor(25, 1);
  console.print_text("(Esc: Sair)");
  console.tab_to(64);
  console.print_text("(Nao use o Mouse)");
}

}  // namespace voctest::questionnaire
