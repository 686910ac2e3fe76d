/*
 * Pins down the figures shown with a ranked profession: its success percentage, the divisor that
 * percentage is worked out with, and its education level and colour.
 */
#include "scoring/ranking.h"

#include <gtest/gtest.h>

#include <string_view>

#include "base/number_format.h"

using namespace voctest::base;
using namespace voctest::content;
using namespace voctest::scoring;

namespace {

struct PercentCase {
  int place;
  float score;
  float divisor;
  const char* shown;
};

TEST(SuccessPercentage, ShowsThroughItsMask) {
  // The mask has room for two whole digits: 111.43 overflows it and is shown with a leading %,
  // while 0.24 is padded with a space.
  const PercentCase cases[] = {
      {1, 30000, 500, "66.86"},   {1, 20000, 500, "44.57"},  {20, 10000, 500, "20.11"},
      {1, 50000, 500, "%111.43"}, {175, 1000, 500, " 0.24"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(success_percentage(c.place, c.score, c.divisor), "##.##"), c.shown)
        << "place " << c.place << ", score " << c.score;
  }
}

TEST(SuccessDivisor, StepsAboveThirtyAndFortyThousand) {
  EXPECT_EQ(success_divisor(0), 500);
  // Each limit belongs to the lower step, so 30000 still gives 500 and 30001 gives 700.
  EXPECT_EQ(success_divisor(30000), 500);
  EXPECT_EQ(success_divisor(30001), 700);
  EXPECT_EQ(success_divisor(40000), 700);
  EXPECT_EQ(success_divisor(40001), 900);
}

TEST(EducationLevel, FollowsTheCatalogueIndex) {
  // The pairs are the first and last index of each level, so a shifted boundary fails at once.
  const struct {
    int index;
    std::string_view level;
    int colour;
  } cases[] = {{1, "Sup", 14},  {110, "Sup", 14}, {111, "Sec", 9},  {150, "Sec", 9},
               {151, "Pri", 0}, {180, "Pri", 0},  {181, "Ger", 11}, {215, "Ger", 11}};
  for (const auto& c : cases) {
    EXPECT_EQ(education_level(c.index).text, c.level) << c.index;
    EXPECT_EQ(education_level(c.index).colour, c.colour) << c.index;
  }
}

}  // namespace
