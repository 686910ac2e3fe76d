#pragma once

#include <array>
#include <cstdint>

namespace voctest::common {

// The 80 x 25 text screen: one CP850 byte and one attribute per cell. The
// attribute packs the colours as a colour text screen does: bits 0-3 the
// foreground (0-15), bits 4-6 the background (0-7), bit 7 blinking.
inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

struct Cell {
  unsigned char ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

constexpr std::uint8_t make_attr(int fg, int bg, bool blink) {
  return static_cast<std::uint8_t>((fg & 15) | (bg & 7) << 4 | (blink ? 0x80 : 0));
}
constexpr int attr_fg(std::uint8_t a) { return a & 15; }
constexpr int attr_bg(std::uint8_t a) { return (a >> 4) & 7; }
constexpr bool attr_blink(std::uint8_t a) { return (a & 0x80) != 0; }

struct Screen {
  std::array<std::array<Cell, kColumns>, kRows> cells{};
  // Rows and columns count from 1.
  Cell& at(int row, int col) { return cells[static_cast<size_t>(row - 1)][static_cast<size_t>(col - 1)]; }
  const Cell& at(int row, int col) const { return cells[static_cast<size_t>(row - 1)][static_cast<size_t>(col - 1)]; }
  bool operator==(const Screen&) const = default;
};

}  // namespace voctest::common
