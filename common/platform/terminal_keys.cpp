#include "common/platform/terminal_keys.h"

#include <curses.h>

#include <array>
#include <string_view>

#include "base/cp850.h"
#include "base/text.h"

namespace {

std::string scan(int code) { return std::string{'\0', static_cast<char>(code)}; }

const std::string& unknown() {
  static const std::string key = scan(kUnknownKeyCode);
  return key;
}

// The scan codes of F1-F12 without a modifier, with Shift, Ctrl and Alt.
struct FunctionRow {
  int first_ten;  // F1; F2-F10 follow it
  int f11, f12;
};
constexpr FunctionRow kPlainF{59, 133, 134};
constexpr FunctionRow kShiftF{84, 135, 136};
constexpr FunctionRow kCtrlF{94, 137, 138};
constexpr FunctionRow kAltF{104, 139, 140};

// curses numbers shifted and modified function keys on from F12, twelve to
// a modifier: Shift, Ctrl, Ctrl+Shift, Alt, Alt+Shift (F61-F63 only).
constexpr std::array<const FunctionRow*, 6> kFunctionRows{&kPlainF, &kShiftF, &kCtrlF, &kCtrlF, &kAltF, &kAltF};

std::string function_key_number(int n) {
  const int group = (n - 1) / 12, k = (n - 1) % 12 + 1;
  if (n < 1 || group >= static_cast<int>(kFunctionRows.size())) return unknown();
  const FunctionRow& row = *kFunctionRows[static_cast<size_t>(group)];
  return scan(k <= 10 ? row.first_ten + k - 1 : k == 11 ? row.f11 : row.f12);
}

// The cursor keys as terminals name them with a modifier (kLFT5 is
// Ctrl+Left): plain or Shift, Ctrl, Alt.
struct CursorKey {
  std::string_view name;
  int plain, ctrl, alt;
};
constexpr CursorKey kCursorKeys[] = {
    {"kUP", 72, 141, 152},  {"kDN", 80, 145, 160},  {"kLFT", 75, 115, 155}, {"kRIT", 77, 116, 157},
    {"kHOM", 71, 119, 151}, {"kEND", 79, 117, 159}, {"kPRV", 73, 132, 153}, {"kNXT", 81, 118, 161},
    {"kIC", 82, 146, 162},  {"kDC", 83, 147, 163},
};

// A key that only the terminal's description names: its name is the
// capability ("kLFT5"), the digit the modifiers (xterm's 1 + Shift 1, Alt
// 2, Ctrl 4).
std::string named_key(const char* name) {
  if (!name) return unknown();
  const std::string_view n = name;
  for (const CursorKey& k : kCursorKeys) {
    if (n.substr(0, k.name.size()) != k.name) continue;
    const std::string_view rest = n.substr(k.name.size());
    if (rest.empty()) return scan(k.plain);
    if (rest.size() != 1 || rest[0] < '2' || rest[0] > '8') break;
    const int modifiers = rest[0] - '1';
    if (modifiers & 2) return scan(k.alt);
    if (modifiers & 4) return scan(k.ctrl);
    return scan(k.plain);
  }
  return unknown();
}

}  // namespace

std::string console_key(bool function_key, wint_t code) {
  if (!function_key) {
    if (code == L'\n' || code == L'\r') return "\r";
    if (code == 127 || code == 8) return "\b";
    if (code == 0) return scan(3);  // Ctrl+@, as a PC keyboard gives it
    if (code < 32) return std::string(1, static_cast<char>(code));
    if (auto b = cp850_from_unicode(static_cast<char32_t>(code))) return std::string(1, static_cast<char>(*b));
    return unknown();
  }
  switch (code) {
    case KEY_UP:
    case KEY_SR:
      return scan(72);
    case KEY_DOWN:
    case KEY_SF:
      return scan(80);
    case KEY_LEFT:
    case KEY_SLEFT:
      return scan(75);
    case KEY_RIGHT:
    case KEY_SRIGHT:
      return scan(77);
    case KEY_HOME:
    case KEY_SHOME:
    case KEY_A1:
      return scan(71);
    case KEY_END:
    case KEY_SEND:
    case KEY_C1:
      return scan(79);
    case KEY_PPAGE:
    case KEY_SPREVIOUS:
    case KEY_A3:
      return scan(73);
    case KEY_NPAGE:
    case KEY_SNEXT:
    case KEY_C3:
      return scan(81);
    case KEY_IC:
    case KEY_SIC:
      return scan(82);
    case KEY_DC:
    case KEY_SDC:
      return scan(83);
    case KEY_B2:
    case KEY_BEG:
      return scan(76);
    case KEY_BTAB:
      return scan(15);
    case KEY_ENTER:
      return "\r";
    case KEY_BACKSPACE:
      return "\b";
    default:
      break;
  }
  if (code >= static_cast<wint_t>(KEY_F(1)) && code <= static_cast<wint_t>(KEY_F(63))) {
    return function_key_number(static_cast<int>(code - KEY_F(0)));
  }
  if (code > KEY_MAX) return named_key(keyname(static_cast<int>(code)));
  return unknown();
}

std::string alt_key(wint_t character) {
  // Alt+Q..P, Alt+A..L and Alt+Z..M follow the rows of the keyboard.
  constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr int kRowStart[] = {16, 30, 44};
  if (character < 128) {
    const char c = ascii_lower(static_cast<char>(character));
    for (size_t r = 0; r < 3; ++r) {
      const size_t at = kRows[r].find(c);
      if (at != std::string_view::npos) return scan(kRowStart[r] + static_cast<int>(at));
    }
    if (c >= '1' && c <= '9') return scan(120 + c - '1');
    if (c == '0') return scan(129);
    if (c == '-') return scan(130);
    if (c == '=') return scan(131);
  }
  return "";
}
