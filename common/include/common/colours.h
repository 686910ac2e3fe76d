#pragma once

namespace voctest::common {

// The sixteen colours of the text screen, as set_colour takes them; a
// background is one of the first eight.
enum Colour : int {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kWhite = 7,
  kGrey = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kBrightWhite = 15,
};

// Added to a foreground colour, makes it blink.
inline constexpr int kBlink = 16;

}  // namespace voctest::common
