/*
 * Feeds tables of floats to format_number, with and without a mask, and compares the exact text,
 * blanks included. Values that are not finite and the rounding of round_to_int to int limits are
 * checked apart. A mismatch in a table prints the row that caused it, and the loop goes on.
 */
#include "base/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace voctest::base;

namespace {

struct Plain {
  float value;
  const char* text;
};

TEST(FormatNumber, WithoutMask) {
  // A value that is not negative gets a blank where the minus sign would stand, and a blank
  // follows each number. The zero before the point is dropped, so 0.1 gives " .1 ".
  for (const Plain& c :
       {Plain{7, " 7 "}, Plain{-2.5f, "-2.5 "}, Plain{0, " 0 "}, Plain{179, " 179 "}, Plain{0.1f, " .1 "},
        Plain{1234567, " 1234567 "}, Plain{1e7f, " 1E+07 "}, Plain{3.1415927f, " 3.141593 "}}) {
    EXPECT_EQ(format_number(c.value), c.text) << c.value;
  }
}

struct Masked {
  float value;
  const char* mask;
  const char* text;
};

TEST(FormatNumber, ThroughAMask) {
  // The mask sets the width. Text that needs more room is printed whole behind a percent sign: -10
  // with two decimals takes six characters and "##.##" has five, hence "%-10.00".
  for (const Masked& c : {
           Masked{7.456f, "###.##", "  7.46"}, Masked{100, "###.##", "100.00"}, Masked{100, "##.##", "%100.00"},
           Masked{0.11f, "###.##", "  0.11"}, Masked{0.5f, "##.##", " 0.50"}, Masked{0, "##.##", " 0.00"},
           Masked{-5.25f, "##.##", "-5.25"}, Masked{-10, "##.##", "%-10.00"}, Masked{1, "###", "  1"},
           Masked{215, "###", "215"}, Masked{1000, "###", "%1000"}, Masked{12345, "#####", "12345"},
           Masked{99.996f, "##.##", "%100.00"},  // rounding can overflow
       }) {
    EXPECT_EQ(format_number(c.value, c.mask), c.text) << c.value << " " << c.mask;
  }
}

TEST(FormatNumber, NonFiniteValuesOverflowTheMask) {
  EXPECT_EQ(format_number(std::numeric_limits<float>::infinity(), "#####").front(), '%');
  EXPECT_EQ(format_number(std::nanf(""), "##.##").front(), '%');
}

TEST(RoundToInt, HalvesToEvenAndSaturates) {
  EXPECT_EQ(round_to_int(2.5f), 2);
  EXPECT_EQ(round_to_int(3.5f), 4);
  EXPECT_EQ(round_to_int(-2.5f), -2);
  EXPECT_EQ(round_to_int(7.4f), 7);
  EXPECT_EQ(round_to_int(std::nanf("")), 0);
  EXPECT_EQ(round_to_int(1e30f), std::numeric_limits<int>::max());
  EXPECT_EQ(round_to_int(-std::numeric_limits<float>::infinity()), std::numeric_limits<int>::min());
}

}  // namespace
