/*
 * Turns a screen into lower-case hexadecimal text and back, four digits a cell, and checks that
 * the decoder accepts nothing but that exact form. Refusal is an empty optional, not a partly
 * filled screen.
 */
#include "common/handover_screen.h"

#include <gtest/gtest.h>

using namespace voctest::common;

namespace {

// Every byte value as a character and as an attribute somewhere.
Screen every_byte() {
  Screen s;
  int n = 0;
  for (auto& row : s.cells) {
    for (Cell& c : row) {
      c.ch = static_cast<unsigned char>(n);
      // Adding n / 256 shifts the pairing in each block of 256 cells: character 0 has attribute
      // 255 at n = 0, but at n = 256 the sum is 256, which the cast wraps to 0.
      c.attr = static_cast<std::uint8_t>(255 - n % 256 + n / 256);
      ++n;
    }
  }
  return s;
}

TEST(HandoverScreen, RoundTripKeepsEveryCell) {
  const Screen s = every_byte();
  const std::string text = encode_handover_screen(s);
  EXPECT_EQ(text.size(), 25u * 80u * 4u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(decode_handover_screen(text), s);
}

TEST(HandoverScreen, CellsGoRowByRowCharacterThenAttribute) {
  Screen s;
  s.at(1, 1) = Cell{'A', 0x1e};
  s.at(2, 1) = Cell{0xc4, 0x8f};
  const std::string text = encode_handover_screen(s);
  EXPECT_EQ(text.substr(0, 4), "411e");
  EXPECT_EQ(text.substr(80 * 4, 4), "c48f");
  EXPECT_EQ(text.substr(4, 4), "2007") << "a blank in white on black";
}

TEST(HandoverScreen, AnythingElseIsRefused) {
  const std::string good = encode_handover_screen(every_byte());
  // Changes one digit in a copy, so the length stays at 8000 and only the character itself can
  // cause the refusal.
  auto with = [&](size_t at, char ch) {
    std::string t = good;
    t[at] = ch;
    return t;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"one digit short", good.substr(1)},
      {"one digit more", good + "0"},
      {"upper-case digit", with(0, 'A')},
      {"not a digit at the end", with(good.size() - 1, 'g')},
      {"a blank inside", with(4000, ' ')},
      {"a zero byte inside", with(17, '\0')},
  };
  for (const auto& [what, text] : cases) EXPECT_EQ(decode_handover_screen(text), std::nullopt) << what;
}

}  // namespace
