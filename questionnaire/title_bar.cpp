/*
 * Draws the questionnaire's title line, recoding the accented title to CP850 once, on the first
 * call, and reusing it afterwards.
 */
#include "questionnaire/title_bar.h"

#include <string>

#include "base/cp850.h"
#include "common/frames.h"

namespace voctest::questionnaire {

using namespace common;
using namespace base;

void draw_questionnaire_title(Console& console) {
  static const std::string title = cp850("TESTE VOCACIONAL: PROFISSÕES");
  draw_title_line(console, 20, title, " - TARVELIN 1.1-", TitleEnd::text);
}

}  // namespace voctest::questionnaire
