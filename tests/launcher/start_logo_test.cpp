#include "launcher/start_logo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cp850.h"
#include "common/console.h"
#include "common/platform/headless.h"
#include "tests/support/headless_console.h"
#include "tests/support/ring.h"

using namespace voctest::common;
using namespace voctest::base;
using namespace voctest::launcher;

namespace {

// Polls of each leg's steps: 9, 18 and 10 vertical steps of 4000, then 31,
// 59 and 29 horizontal steps of 800.
constexpr long kLeg1 = 9 * 4000, kLeg2 = 18 * 4000, kLeg3 = 10 * 4000;
constexpr long kLeg4 = 31 * 800, kLeg5 = 59 * 800, kLeg6 = 29 * 800;
// One whole cycle, with the key check after its last leg.
constexpr long kCyclePolls = kLeg1 + kLeg2 + kLeg3 + kLeg4 + kLeg5 + kLeg6 + 1;
static_assert(kCyclePolls == 243'201);

std::string rep(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// A frame row of the given width: corners or edges around a fill.
std::string top(int w) { return "┌" + rep(w - 2, "─") + "┐"; }
std::string bottom(int w) { return "└" + rep(w - 2, "─") + "┘"; }
std::string side(const std::string& inside) { return "│" + inside + "│"; }

struct CellColour {
  int row, col, fg, bg;
};

class StartLogo : public HeadlessConsoleTest {
 protected:
  void expect_colours(const std::vector<CellColour>& cells) {
    for (const CellColour& c : cells) {
      EXPECT_EQ(fg(c.row, c.col), c.fg) << c.row << "," << c.col;
      EXPECT_EQ(bg(c.row, c.col), c.bg) << c.row << "," << c.col;
      EXPECT_FALSE(attr_blink(attr(c.row, c.col))) << c.row << "," << c.col;
    }
  }
};

TEST(StartBanner, VariantsFillTheRowAndOneColumnLess) {
  const std::string first = start_banner(kContactAddress);
  const std::string second = start_banner(kSalesAddress);
  EXPECT_EQ(first.size(), 80u);
  EXPECT_EQ(second.size(), 79u);
  EXPECT_EQ(first, "(Nao use o Mouse) contato@example.com (Tarvelin 2.0 32 bits-ja a venda)    *Ctrl");
  EXPECT_EQ(second, "(Nao use o Mouse) vendas@example.com (Tarvelin 2.0 32 bits-ja a venda)    *Ctrl");
}

TEST_F(StartLogo, KeyPressedBeforehandEndsTheFirstStep) {
  platform.press("x");
  show_start_logo(console);

  EXPECT_EQ(platform.polls, 1);
  EXPECT_EQ(platform.keys_left(), 0u);
  EXPECT_EQ(console.read_key(), "");
  EXPECT_TRUE(platform.tones.empty());

  // Boxes at rows 11-16 over the blue column; the screen-wide black frame
  // lies around everything.
  EXPECT_EQ(screen_row(console, 1), top(80));
  EXPECT_EQ(screen_row(console, 2), "│" + blanks(30) + top(16) + blanks(32) + "│");
  EXPECT_EQ(screen_row(console, 11), "│  " + top(28) + top(16) + top(30) + "  │");
  EXPECT_EQ(screen_row(console, 12), "│  " + side(blanks(26)) + side(blanks(14)) + side(blanks(28)) + "  │");
  EXPECT_EQ(screen_row(console, 13), "│  " + side(blanks(26)) + side("   TARVELIN   ") + side(blanks(28)) + "  │");
  EXPECT_EQ(screen_row(console, 14), "│  " + side(blanks(26)) + side(" PROFISSIONAL ") + side(blanks(28)) + "  │");
  EXPECT_EQ(screen_row(console, 16), "│  " + bottom(28) + bottom(16) + bottom(30) + "  │");
  EXPECT_EQ(screen_row(console, 17), "│" + blanks(30) + side(blanks(14)) + blanks(32) + "│");
  EXPECT_EQ(screen_row(console, 24), "│" + blanks(30) + bottom(16) + blanks(32) + "│");
  EXPECT_EQ(screen_row(console, 25), bottom(80));

  expect_colours({
      {11, 4, 4, 0},
      {16, 31, 4, 0},
      {11, 48, 4, 0},
      {16, 77, 4, 0},  // red boxes
      {11, 32, 11, 0},
      {16, 47, 11, 0},
      {13, 36, 11, 0},
      {14, 45, 11, 0},  // middle box and words
      {2, 32, 1, 0},
      {10, 47, 1, 0},
      {17, 32, 1, 0},
      {24, 47, 1, 0},  // blue column
      {1, 1, 0, 0},
      {25, 1, 0, 0},
      {25, 80, 0, 0},
      {12, 2, 0, 0},  // black frame, no banner yet
  });
}

TEST_F(StartLogo, VerticalStepErasesItsTrailAndPrintsTheBanner) {
  platform.press("x", 4000);  // taken at the first poll of the second step (t = 12)
  show_start_logo(console);

  EXPECT_EQ(platform.polls, 4001);
  EXPECT_EQ(screen_row(console, 11), "│  " + blanks(28) + side(blanks(14)) + blanks(30) + "  │");
  EXPECT_EQ(screen_row(console, 12), "│  " + top(28) + top(16) + top(30) + "  │");
  EXPECT_EQ(screen_text(console, 25, 1, 79), start_banner(kSalesAddress));
  expect_colours({
      {11, 4, 7, 0},
      {11, 31, 7, 0},
      {11, 48, 7, 0},
      {11, 77, 7, 0},  // the erase row
      {11, 32, 1, 0},
      {12, 4, 4, 0},
      {12, 32, 11, 0},
      {25, 1, 2, 0},
      {25, 79, 2, 0},
      {25, 80, 0, 0},  // banner, and black behind it
  });
}

TEST_F(StartLogo, UpwardLegBeginsWithoutErasing) {
  // Its first step would erase row 25, the banner's row.
  platform.press("x", kLeg1);
  show_start_logo(console);

  EXPECT_EQ(screen_text(console, 25, 1, 79), start_banner(kSalesAddress));
  EXPECT_EQ(screen_text(console, 19, 32, 16), top(16));
  expect_colours({{19, 32, 14, 0}, {21, 36, 14, 0}, {25, 4, 2, 0}, {25, 77, 2, 0}});
}

TEST_F(StartLogo, HorizontalStepRestoresTheBannerCellItBlanks) {
  // Taken at the first poll of leg 4's second step (c = 33), which has just
  // blanked column 32; column 31, blanked by the first step, is restored.
  platform.press("x", kLeg1 + kLeg2 + kLeg3 + 800);
  show_start_logo(console);

  const std::string banner = start_banner(kSalesAddress);
  EXPECT_EQ(screen_text(console, 25, 1, 31), banner.substr(0, 31));
  EXPECT_EQ(screen_text(console, 25, 32, 1), " ");
  EXPECT_EQ(screen_text(console, 25, 33, 47), banner.substr(32));

  EXPECT_EQ(screen_row(console, 2), "│" + blanks(31) + top(16) + blanks(31) + "│");
  EXPECT_EQ(screen_row(console, 11), "│  ┌" + rep(28, "─") + top(16) + rep(28, "─") + "┐  │");
  EXPECT_EQ(screen_row(console, 13), "│  │" + blanks(28) + side("   TARVELIN   ") + blanks(28) + "│  │");
  EXPECT_EQ(screen_row(console, 14), "│  │" + blanks(28) + side(" PROFISSIONAL ") + blanks(28) + "│  │");
  EXPECT_EQ(screen_row(console, 17), "│" + blanks(31) + top(16) + blanks(31) + "│");
  expect_colours({
      {11, 4, 4, 0},
      {16, 77, 4, 0},
      {11, 32, 4, 0},  // red bar
      {11, 33, 13, 0},
      {16, 48, 13, 0},
      {13, 37, 13, 0},
      {14, 35, 13, 0},  // middle box and words
      {2, 33, 1, 0},
      {24, 48, 1, 0},  // blue boxes
      {25, 31, 2, 0},
      {25, 32, 0, 0},
  });
}

// Records how many polls had passed when each tone was asked for.
class TimedTones : public HeadlessPlatform {
 public:
  void tone(int frequency, double seconds, TimePoint start) override {
    at_poll.push_back(polls);
    HeadlessPlatform::tone(frequency, seconds, start);
  }
  std::vector<long> at_poll;
};

TEST(StartLogoTones, FirstCycleClicksAndLaterCyclesAreSilent) {
  TimedTones platform;
  TempDir dir;
  Console console(platform, dir.path());
  platform.press("x", 2 * kCyclePolls);  // taken at the first poll of the third cycle
  show_start_logo(console);

  const long after1 = kLeg1, after2 = after1 + kLeg2, after4 = after2 + kLeg3 + kLeg4, after5 = after4 + kLeg5;
  const std::vector<long> expected_polls = {after1,
                                            after2,
                                            after4,
                                            after5,
                                            after1 + kCyclePolls,
                                            after2 + kCyclePolls,
                                            after4 + kCyclePolls,
                                            after5 + kCyclePolls};
  EXPECT_EQ(platform.at_poll, expected_polls);
  ASSERT_EQ(platform.tones.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    const bool first_cycle = i < 4;
    EXPECT_EQ(platform.tones[i].frequency, first_cycle ? 50 : 0) << i;
    EXPECT_DOUBLE_EQ(platform.tones[i].seconds, first_cycle ? 1 / 18.2 : 0.0) << i;
  }
  EXPECT_EQ(platform.polls, 2 * kCyclePolls + 1);
}

TEST(StartLogoTones, KeyAtTheEndOfTheCycleStopsBeforeTheNextOne) {
  HeadlessPlatform platform;
  TempDir dir;
  Console console(platform, dir.path());
  platform.press("x", kCyclePolls - 1);  // taken by the check after leg 6
  show_start_logo(console);

  EXPECT_EQ(platform.polls, kCyclePolls);
  EXPECT_EQ(platform.tones.size(), 4u);
  // Leg 6 ended with the boxes back at column 32, and nothing of cycle 2
  // (row 10 erased in white on black) was drawn.
  EXPECT_EQ(screen_text(console, 13, 32, 16), side("   TARVELIN   "));
  EXPECT_EQ(attr_fg(console.screen().at(13, 36).attr), 13);
  EXPECT_EQ(attr_fg(console.screen().at(10, 4).attr), 0);
}

}  // namespace
