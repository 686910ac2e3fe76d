/*
 * Checks an array counted from 1: where its slots lie in memory, its zero start, its comparison
 * order, its bounds test and its use in constant expressions. A debug build also checks that
 * indexing outside the bounds stops the process.
 */
#include "base/slots.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace voctest::base;

namespace {

TEST(Slots, SlotOneIsTheFirstValueAndSlotNTheLast) {
  Slots<int, 4> s;
  for (int i = 1; i <= 4; ++i) s[i] = 10 * i;
  EXPECT_EQ(s.data()[0], 10);
  EXPECT_EQ(s.data()[3], 40);
  EXPECT_EQ(std::vector<int>(s.begin(), s.end()), (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(std::vector<int>(s.from(3), s.end()), (std::vector<int>{30, 40}));
  // One past the last slot is a valid start and gives an empty range.
  EXPECT_EQ(s.from(5), s.end());
  EXPECT_EQ((Slots<int, 4>::size()), 4);
  EXPECT_EQ(sizeof s, 4 * sizeof(int));  // no hidden slot 0
}

TEST(Slots, StartsAtZeroValuesAndComparesSlotBySlot) {
  Slots<float, 3> a;
  EXPECT_EQ(std::accumulate(a.begin(), a.end(), 0.0f), 0.0f);
  Slots<float, 3> b = a;
  EXPECT_EQ(a, b);
  b[3] = 1;
  EXPECT_NE(a, b);
  // Slots 1 and 2 are equal, so slot 3 decides: 0 against 1.
  EXPECT_LT(a, b);
  a[1] = 1;
  EXPECT_GT(a, b);  // slot 1 decides before slot 3
  a.fill(2);
  EXPECT_EQ(a[1] + a[2] + a[3], 6.0f);
}

TEST(Slots, HoldsExactlyOneToN) {
  struct Case {
    int slot;
    bool held;
  };
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{180, true}, Case{181, false}, Case{-1, false}})
    EXPECT_EQ((Slots<char, 180>::holds(c.slot)), c.held) << c.slot;
}

// The lambda runs at compile time, so the build itself fails if construction or indexing stops
// being constexpr.
constexpr Slots<int, 3> kSquares = [] {
  Slots<int, 3> s;
  for (int i = 1; i <= 3; ++i) s[i] = i * i;
  return s;
}();
static_assert(kSquares[3] == 9, "usable in constant tables");

#ifndef NDEBUG
TEST(SlotsDeathTest, ASlotOutsideOneToNStopsADebugBuild) {
  Slots<int, 2> s;
  EXPECT_DEATH(s[0] = 1, "holds");
  EXPECT_DEATH(s[3] = 1, "holds");
}
#endif

}  // namespace
