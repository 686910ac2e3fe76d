/*
 * Draws frames, a shadowed box and title bars on a headless console and reads the screen cells
 * back. The fixture supplies the console together with text and attr, which read characters and
 * colours by row and column, both counted from 1. Beyond what was drawn, the tests pin down the
 * cursor position and current colours left behind, since later printing carries on from them.
 */
#include "common/frames.h"

#include <gtest/gtest.h>

#include "base/cp850.h"
#include "common/colours.h"
#include "common/console.h"
#include "tests/support/headless_console.h"

using namespace voctest::common;
using namespace voctest::base;

namespace {

class FramesTest : public HeadlessConsoleTest {};

TEST_F(FramesTest, WholeScreenFrameDoesNotScroll) {
  console.set_colour(4, 1);
  draw_frame(console, 1, 1, 25, 80);
  EXPECT_EQ(
      text(1, 1, 80), "┌" + [] {
        std::string s;
        for (int i = 0; i < 78; ++i) s += "─";
        return s;
      }() + "┐");
  EXPECT_EQ(text(13, 1, 3), "│  ");
  EXPECT_EQ(text(13, 80, 1), "│");
  EXPECT_EQ(text(25, 1, 1), "└");
  EXPECT_EQ(text(25, 80, 1), "┘");
  EXPECT_EQ(attr(13, 40), make_attr(4, 1, false));
  EXPECT_EQ(console.cursor_row(), 25);
  // The bottom right corner fills the last cell of the screen. The cursor must stay there with its
  // wrap pending, because an immediate wrap from row 25 would scroll the top border away.
  EXPECT_TRUE(console.wrap_pending());
}

TEST_F(FramesTest, TwoRowFrameHasNoMiddleAndCoversWhatWasThere) {
  console.move_cursor(5, 1);
  console.print_text("abcdefghijklmnop");
  draw_frame(console, 5, 10, 6, 12);
  // The letters start at column 1, so h and i stand in columns 8 and 9, the frame replaces j, k
  // and l in 10 to 12, and m and n survive in 13 and 14.
  EXPECT_EQ(text(5, 8, 7), "hi┌─┐mn");
  EXPECT_EQ(text(6, 10, 3), "└─┘");
  EXPECT_EQ(console.cursor_row(), 6);
  EXPECT_EQ(console.cursor_col(), 13);
}

TEST_F(FramesTest, ShadowedBoxCoversTheShadowDrawnFirst) {
  draw_shadowed_box(console, {2, 2, 4, 6}, {3, 3, 5, 7}, kYellow, kBlue);
  const std::uint8_t shadow = make_attr(kBlack, kBlack, false), box = make_attr(kYellow, kBlue, false);
  EXPECT_EQ(text(2, 2, 5), "┌───┐");
  EXPECT_EQ(text(3, 2, 6), "│┌───┐");
  EXPECT_EQ(text(4, 2, 6), "└│   │");
  EXPECT_EQ(text(5, 3, 5), "└───┘");
  // Black on black hides the shadow's border, yet its characters remain in the cells the box
  // leaves uncovered: row 2 and column 2.
  for (int c = 2; c <= 6; ++c) EXPECT_EQ(attr(2, c), shadow) << c;
  EXPECT_EQ(attr(4, 2), shadow);
  for (const auto& [r, c] : {std::pair{3, 3}, std::pair{4, 5}, std::pair{4, 7}, std::pair{5, 7}}) {
    EXPECT_EQ(attr(r, c), box) << r << "," << c;
  }
  EXPECT_EQ(console.foreground(), kYellow);
  EXPECT_EQ(console.background(), kBlue);
}

TEST_F(FramesTest, EvaluationMainTitleBar) {
  console.set_colour(0, 7);
  console.clear_screen();
  draw_title_line(console, 20, cp850("TESTE VOCACIONAL: PROFISSOES"), " - TARVELIN 1.1 -", TitleEnd::line);
  EXPECT_EQ(text(1, 1, 19), std::string(19, ' '));
  EXPECT_EQ(text(1, 20, 28), "TESTE VOCACIONAL: PROFISSOES");
  EXPECT_EQ(text(1, 48, 17), " - TARVELIN 1.1 -");
  // The 28 title characters fill columns 20 to 47 and the 17 of the version fill 48 to 64, which
  // leaves 65 to 72 blank before the name ending in column 80.
  EXPECT_EQ(text(1, 65, 8), std::string(8, ' '));
  EXPECT_EQ(text(1, 73, 8), "Lorvanes");
  for (int c : {1, 19, 65, 72}) EXPECT_EQ(attr_bg(attr(1, c)), 1) << c;
  EXPECT_EQ(attr(1, 20), make_attr(14, 1, false));
  EXPECT_EQ(attr(1, 48), make_attr(10, 1, false));
  EXPECT_EQ(attr(1, 80), make_attr(9, 1, false));
  EXPECT_EQ(console.cursor_row(), 2);
  EXPECT_EQ(console.foreground(), 9);
  EXPECT_EQ(console.background(), 1);
}

TEST_F(FramesTest, TitleVariantsPlaceTitleAndEnd) {
  struct Variant {
    int column;
    const char* title;
    const char* version;
    TitleEnd end;
    int row_after;
  };
  for (const Variant& v : {Variant{20, "TESTE VOCACIONAL: PROFISSÕES", " - TARVELIN 1.1-", TitleEnd::text, 1},
                           Variant{20, "TESTE VOCACIONAL: PROFISSõES", " - TARVELIN 1.1 -", TitleEnd::line, 2},
                           Variant{21, "TESTE VOCACIONAL: PROFISSÕES", " - TARVELIN 1.1 -", TitleEnd::line, 2}}) {
    console.set_colour(1, 7);
    console.clear_screen();
    draw_title_line(console, v.column, cp850(v.title), v.version, v.end);
    // The length counts screen cells, not bytes: Õ takes one cell but two bytes in the UTF-8 text
    // compared here.
    EXPECT_EQ(text(1, v.column, 28), v.title);
    EXPECT_EQ(text(1, v.column + 28, static_cast<int>(std::string(v.version).size())), v.version);
    EXPECT_EQ(text(1, 73, 8), "Lorvanes");
    EXPECT_EQ(console.cursor_row(), v.row_after);
  }
  EXPECT_EQ(console.screen().at(1, 21 + 25).ch, 0xE5);  // capital Õ
}

}  // namespace
