/*
 * Turns a Screen into lower-case hex text and back, cell by cell in row order, character before
 * attribute. A cell with bytes 0x41 and 0x07 becomes "4107". Encoder and decoder must keep the
 * same order and cell width.
 */
#include "common/handover_screen.h"

namespace voctest::common {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr size_t kDigitsPerCell = 4;

int nibble(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  // Upper-case digits are refused too, as the encoder does not produce them.
  return -1;
}

}  // namespace

std::string encode_handover_screen(const Screen& screen) {
  std::string out;
  out.reserve(kRows * kColumns * kDigitsPerCell);
  for (const auto& row : screen.cells) {
    for (const Cell& c : row) {
      for (unsigned char b : {c.ch, c.attr}) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 15];
      }
    }
  }
  return out;
}

std::optional<Screen> decode_handover_screen(std::string_view text) {
  // Checking the exact length first keeps the unchecked indexing in byte within the text.
  if (text.size() != static_cast<size_t>(kRows * kColumns) * kDigitsPerCell) return std::nullopt;
  Screen screen;
  size_t at = 0;
  auto byte = [&]() -> int {
    const int high = nibble(text[at]), low = nibble(text[at + 1]);
    at += 2;
    return high < 0 || low < 0 ? -1 : high << 4 | low;
  };
  for (auto& row : screen.cells) {
    for (Cell& c : row) {
      // Declarators are evaluated left to right, so the character is read before the attribute.
      const int ch = byte(), attr = byte();
      if (ch < 0 || attr < 0) return std::nullopt;
      c.ch = static_cast<unsigned char>(ch);
      c.attr = static_cast<std::uint8_t>(attr);
    }
  }
  return screen;
}

}  // namespace voctest::common
