#pragma once

#include <string_view>

namespace voctest::common {

class Console;

// A box with single-line borders whose corners are at (top, left) and
// (bottom, right), in the current colours; the inside becomes blanks.
void draw_frame(Console& console, float top, float left, float bottom, float right);

// The corners of a frame, as draw_frame takes them.
struct FrameRect {
  float top, left, bottom, right;
};

// A box over its shadow: first the shadow (or a black ground larger than
// the box) black on black, then the box in its colours, which it leaves
// set.
void draw_shadowed_box(Console& console, const FrameRect& shadow, const FrameRect& box, int foreground, int background);

// How the title bar ends: "Lorvanes" printed as text (the cursor stays on
// row 1) or as a line (the cursor goes on to row 2).
enum class TitleEnd { text, line };

// The title bar on the cursor's row: blanks on blue up to `column`, the
// title in yellow, the version in light green, "Lorvanes" in light blue in
// columns 73-80. Title and version are CP850. Leaves light blue on blue.
void draw_title_line(Console& console, int column, std::string_view title, std::string_view version, TitleEnd end);

}  // namespace voctest::common
