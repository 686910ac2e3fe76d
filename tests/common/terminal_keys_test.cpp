#include "common/platform/terminal_keys.h"

#include <curses.h>
#include <gtest/gtest.h>

namespace {

std::string scan(int code) { return std::string{'\0', static_cast<char>(code)}; }

TEST(TerminalKeys, FunctionKeysCarryTheirScanCodes) {
  const std::pair<int, std::string> cases[] = {
      {KEY_UP, scan(72)},    {KEY_DOWN, scan(80)},  {KEY_LEFT, scan(75)}, {KEY_RIGHT, scan(77)},
      {KEY_HOME, scan(71)},  {KEY_END, scan(79)},   {KEY_PPAGE, scan(73)}, {KEY_NPAGE, scan(81)},
      {KEY_IC, scan(82)},    {KEY_DC, scan(83)},    {KEY_F(1), scan(59)}, {KEY_F(10), scan(68)},
      {KEY_ENTER, "\r"},     {KEY_BACKSPACE, "\b"}, {KEY_F(11), ""},      {KEY_MOUSE, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(console_key(true, static_cast<wint_t>(code)), text) << code;
}

TEST(TerminalKeys, CharactersBecomeCodePage850) {
  const std::pair<wint_t, std::string> cases[] = {
      {L'a', "a"}, {L'\n', "\r"}, {L'\r', "\r"}, {127, "\b"}, {8, "\b"},  {27, "\x1b"},
      {L'ç', "\x87"}, {L'Ã', "\xC7"}, {L'~', "~"}, {L'€', ""},  {0x4E2D, ""},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(console_key(false, code), text) << code;
}

}  // namespace
