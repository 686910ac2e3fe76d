#include "common/platform/terminal_keys.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <cstdio>

using namespace voctest::common;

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

// Sequences that curses does not know under the terminal's description
// are read whole: the keys of xterm, VT220, rxvt and the Linux console,
// and nothing for any other sequence (its Esc is no Esc key).
TEST(TerminalKeys, EscapeSequencesReadWholeAreTheirKeysOrNone) {
  const std::pair<const char*, std::string> cases[] = {
      // VT220 and tmux, PuTTY, the Linux console: "\e[1~" is Home.
      {"[1~", scan(71)},
      {"[2~", scan(82)},
      {"[3~", scan(83)},
      {"[4~", scan(79)},
      {"[5~", scan(73)},
      {"[6~", scan(81)},
      // rxvt's Home and End, and its modifiers in the final.
      {"[7~", scan(71)},
      {"[8~", scan(79)},
      {"[7^", scan(119)},
      {"[8$", scan(79)},
      {"[3^", scan(147)},
      {"[5@", scan(132)},
      // xterm: SS3 and CSI forms, with modifiers.
      {"OH", scan(71)},
      {"OF", scan(79)},
      {"[H", scan(71)},
      {"[F", scan(79)},
      {"[A", scan(72)},
      {"OB", scan(80)},
      {"[1;5H", scan(119)},
      {"[1;3F", scan(159)},
      {"[3;5~", scan(147)},
      {"[6;3~", scan(161)},
      {"[1;2C", scan(77)},
      {"[1;9A", scan(152)},
      {"[E", scan(76)},
      {"OE", scan(76)},
      {"[Z", scan(15)},
      // F1-F12: xterm, VT220 and rxvt, the Linux console; modifiers as rows.
      {"OP", scan(59)},
      {"OS", scan(62)},
      {"[11~", scan(59)},
      {"[14~", scan(62)},
      {"[15~", scan(63)},
      {"[17~", scan(64)},
      {"[21~", scan(68)},
      {"[23~", scan(133)},
      {"[24~", scan(134)},
      {"[[A", scan(59)},
      {"[[E", scan(63)},
      {"[1;2P", scan(84)},
      {"[1;5S", scan(97)},
      {"[1;3Q", scan(105)},
      {"[15;2~", scan(88)},
      {"[24;5~", scan(138)},
      {"[23;3~", scan(139)},
      {"O2P", scan(84)},
      {"[25~", scan(86)},
      {"[34~", scan(93)},
      {"[11^", scan(94)},
      // rxvt's Shift and Ctrl with an arrow.
      {"[a", scan(72)},
      {"Od", scan(115)},
      // The keypad in application mode.
      {"Op", "0"},
      {"Oy", "9"},
      {"Ok", "+"},
      {"OM", "\r"},
      // Anything else is no key.
      {"[9~", ""},
      {"[16~", ""},
      {"[99~", ""},
      {"[1;5;7~", ""},
      {"[?1;2c", ""},
      {"[200~", ""},
      {"[[Z", ""},
      {"Oz", ""},
      {"[x", ""},
      {"[2;5R", ""},
      {"[1;5Z", ""},
      {"[123456789012345", ""},
  };
  for (const auto& [sequence, key] : cases) {
    const std::string_view s = sequence;
    EXPECT_EQ(escape_sequence(s), EscapeSequence::complete) << s;
    for (std::size_t n = 1; n < s.size() && s.size() < kLongestEscapeSequence; ++n)
      EXPECT_EQ(escape_sequence(s.substr(0, n)), EscapeSequence::partial) << s << " up to " << n;
    EXPECT_EQ(escape_sequence_key(s), key) << s;
  }
  // Esc alone, or Alt and a character.
  for (const char* none : {"", "a", "1", "\x1b", "]", "P"})
    EXPECT_EQ(escape_sequence(none), EscapeSequence::none) << none;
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
