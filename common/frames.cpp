/*
 * Draws boxes and the title bar through the Console, which holds the cursor and colours that these
 * functions change. draw_shadowed_box calls draw_frame twice, and draw_frame itself sets no
 * colour, so callers choose the colours beforehand.
 */
#include "common/frames.h"

#include <string>

#include "base/number_format.h"
#include "common/colours.h"
#include "common/console.h"

namespace voctest::common {

using namespace base;

namespace {
constexpr char kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0', kBottomRight = '\xD9';
constexpr char kHorizontal = '\xC4', kVertical = '\xB3';
}  // namespace

void draw_frame(Console& console, float top, float left, float bottom, float right) {
  const int t = round_to_int(top), l = round_to_int(left);
  // Both edges belong to the box: left 10 and right 20 give a width of 11, of which 9 columns are
  // inside.
  const int w = round_to_int(right) - l + 1;
  const int h = round_to_int(bottom) - t + 1;
  // Kept at zero or more, because a negative count cast to size_t would become huge.
  const int inner = w - 2 < 0 ? 0 : w - 2;
  const std::string top_text = kTopLeft + std::string(static_cast<size_t>(inner), kHorizontal) + kTopRight;
  const std::string middle_text = kVertical + std::string(static_cast<size_t>(inner), ' ') + kVertical;
  const std::string bottom_text = kBottomLeft + std::string(static_cast<size_t>(inner), kHorizontal) + kBottomRight;
  console.move_cursor(t, l);
  console.print_text(top_text);
  for (int g = 1; g <= h - 2; ++g) {
    console.move_cursor(t + g, l);
    console.print_text(middle_text);
  }
  console.move_cursor(t + h - 1, l);
  console.print_text(bottom_text);
}

void draw_shadowed_box(Console& console, const FrameRect& shadow, const FrameRect& box, int foreground,
                       int background) {
  // The shadow goes first, since the box's blanks and borders must overwrite it where they
  // overlap.
  console.set_colour(kBlack, kBlack);
  draw_frame(console, shadow.top, shadow.left, shadow.bottom, shadow.right);
  console.set_colour(foreground, background);
  draw_frame(console, box.top, box.left, box.bottom, box.right);
}

void draw_title_line(Console& console, int column, std::string_view title, std::string_view version, TitleEnd end) {
  // Set before the tab so that its blanks come out on blue.
  console.set_colour(kYellow, kBlue);
  console.tab_to(column);
  console.print_text(title);
  console.set_colour(kLightGreen);
  console.print_text(version);
  console.set_colour(kLightBlue);
  // The eight letters end in column 80, where the wrap stays pending, so the text form does not
  // break the line.
  console.tab_to(73);
  if (end == TitleEnd::line) {
    console.print_line("Lorvanes");
  } else {
    console.print_text("Lorvanes");
  }
}

}  // namespace voctest::common
