#include "common/platform/terminal_keys.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

std::string scan(int code) { return std::string{'\0', static_cast<char>(code)}; }
const std::string kUnknown = scan(kUnknownKeyCode);

TEST(TerminalKeys, FunctionKeysCarryTheirScanCodes) {
  const std::pair<int, std::string> cases[] = {
      {KEY_UP, scan(72)},
      {KEY_DOWN, scan(80)},
      {KEY_LEFT, scan(75)},
      {KEY_RIGHT, scan(77)},
      {KEY_HOME, scan(71)},
      {KEY_END, scan(79)},
      {KEY_PPAGE, scan(73)},
      {KEY_NPAGE, scan(81)},
      {KEY_IC, scan(82)},
      {KEY_DC, scan(83)},
      {KEY_F(1), scan(59)},
      {KEY_F(10), scan(68)},
      {KEY_ENTER, "\r"},
      {KEY_BACKSPACE, "\b"},
      {KEY_F(11), scan(133)},
      {KEY_F(12), scan(134)},
      {KEY_BTAB, scan(15)},
      {KEY_SLEFT, scan(75)},
      {KEY_SR, scan(72)},
      {KEY_SDC, scan(83)},
      {KEY_B2, scan(76)},
      {KEY_C3, scan(81)},
      // Shift, Ctrl, Ctrl+Shift, Alt and Alt+Shift F1, F10, F11 as curses numbers them.
      {KEY_F(13), scan(84)},
      {KEY_F(22), scan(93)},
      {KEY_F(23), scan(135)},
      {KEY_F(25), scan(94)},
      {KEY_F(34), scan(103)},
      {KEY_F(36), scan(138)},
      {KEY_F(37), scan(94)},
      {KEY_F(48), scan(138)},
      {KEY_F(49), scan(104)},
      {KEY_F(58), scan(113)},
      {KEY_F(60), scan(140)},
      {KEY_F(61), scan(104)},
      {KEY_F(63), scan(106)},
      // Nothing else is "no key".
      {KEY_F(0), kUnknown},
      {KEY_F(64), kUnknown},
      {KEY_MOUSE, kUnknown},
      {KEY_HELP, kUnknown},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(console_key(true, static_cast<wint_t>(code)), text) << code;
}

TEST(TerminalKeys, CharactersBecomeCodePage850) {
  const std::pair<wint_t, std::string> cases[] = {
      {L'a', "a"},  {L'\n', "\r"},    {L'\r', "\r"},      {127, "\b"},      {8, "\b"},
      {27, "\x1b"}, {L'\t', "\t"},    {L'ç', "\x87"},     {L'Ã', "\xC7"},   {L'~', "~"},
      {0, scan(3)}, {L'€', kUnknown}, {0x4E2D, kUnknown}, {0x85, kUnknown},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(console_key(false, code), text) << code;
}

TEST(TerminalKeys, AltWithACharacter) {
  const std::pair<wint_t, std::string> cases[] = {
      {L'q', scan(16)}, {L'p', scan(25)},  {L'a', scan(30)},  {L'L', scan(38)},  {L'z', scan(44)},
      {L'm', scan(50)}, {L'1', scan(120)}, {L'0', scan(129)}, {L'-', scan(130)}, {L'=', scan(131)},
      {L' ', ""},       {L'ç', ""},        {27, ""},          {L'[', ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(alt_key(code), text) << code;
}

// Keys with modifiers that curses knows only from the terminal's
// description, here a terminal in the xterm style.
TEST(TerminalKeys, ModifiedCursorKeysOfTheTerminalsDescription) {
  FILE* out = std::fopen("/dev/null", "w");
  FILE* in = std::fopen("/dev/null", "r");
  SCREEN* screen = newterm("tmux-256color", out, in);
  ASSERT_NE(screen, nullptr) << "the terminfo entry tmux-256color is missing";
  keypad(stdscr, TRUE);  // loads the terminal's keys
  const std::pair<const char*, std::string> cases[] = {
      {"\x1b[1;5D", scan(115)}, {"\x1b[1;5C", scan(116)}, {"\x1b[1;5A", scan(141)}, {"\x1b[1;5B", scan(145)},
      {"\x1b[1;5H", scan(119)}, {"\x1b[1;5F", scan(117)}, {"\x1b[5;5~", scan(132)}, {"\x1b[6;5~", scan(118)},
      {"\x1b[2;5~", scan(146)}, {"\x1b[3;5~", scan(147)}, {"\x1b[1;3A", scan(152)}, {"\x1b[1;3D", scan(155)},
      {"\x1b[1;3C", scan(157)}, {"\x1b[1;3B", scan(160)}, {"\x1b[3;3~", scan(163)}, {"\x1b[1;2A", scan(72)},
      {"\x1b[1;7D", scan(155)}, {"\x1b[1;6C", scan(116)},
  };
  for (const auto& [sequence, text] : cases) {
    const int code = key_defined(sequence);
    EXPECT_GT(code, 0) << sequence + 1;
    EXPECT_EQ(console_key(true, static_cast<wint_t>(code)), text) << sequence + 1;
  }
  endwin();
  delscreen(screen);
  std::fclose(out);
  std::fclose(in);
}

}  // namespace
