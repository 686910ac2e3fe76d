#include "common/platform/terminal_keys.h"

#include <curses.h>

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "base/cp850.h"
#include "base/text.h"

namespace voctest::common {

using namespace base;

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

// The modifiers of xterm's parameter (1 + Shift 1, Alt 2, Ctrl 4; Meta 8
// as Alt).
struct Modifiers {
  bool shift = false, alt = false, ctrl = false;
};
Modifiers modifiers_of(int parameter) {
  const int m = parameter > 1 ? parameter - 1 : 0;
  return {(m & 1) != 0, (m & 10) != 0, (m & 4) != 0};
}

std::string function_key_with(int n, Modifiers m) {
  const FunctionRow& row = m.alt ? kAltF : m.ctrl ? kCtrlF : m.shift ? kShiftF : kPlainF;
  return scan(n <= 10 ? row.first_ten + n - 1 : n == 11 ? row.f11 : row.f12);
}

std::string cursor_key_with(std::string_view name, Modifiers m) {
  for (const CursorKey& k : kCursorKeys) {
    if (k.name == name) return scan(m.alt ? k.alt : m.ctrl ? k.ctrl : k.plain);
  }
  return "";
}

// The cursor key of a final letter, as CSI and SS3 sequences end.
std::string_view cursor_name_of_final(char final) {
  switch (final) {
    case 'A':
      return "kUP";
    case 'B':
      return "kDN";
    case 'C':
      return "kRIT";
    case 'D':
      return "kLFT";
    case 'H':
      return "kHOM";
    case 'F':
      return "kEND";
    default:
      return "";
  }
}

// The key of "\e[N~" (VT220, xterm, rxvt, the Linux console).
std::string tilde_key(int n, Modifiers m) {
  switch (n) {
    case 1:
    case 7:  // rxvt
      return cursor_key_with("kHOM", m);
    case 2:
      return cursor_key_with("kIC", m);
    case 3:
      return cursor_key_with("kDC", m);
    case 4:
    case 8:  // rxvt
      return cursor_key_with("kEND", m);
    case 5:
      return cursor_key_with("kPRV", m);
    case 6:
      return cursor_key_with("kNXT", m);
    default:
      break;
  }
  // F1-F12 with the gaps of the VT220's numbering; rxvt's Shift+F3-F10 after them.
  constexpr std::array<int, 12> kFunctionNumbers{11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (std::size_t k = 0; k < kFunctionNumbers.size(); ++k) {
    if (kFunctionNumbers[k] == n) return function_key_with(static_cast<int>(k) + 1, m);
  }
  constexpr std::array<int, 8> kRxvtShifted{25, 26, 28, 29, 31, 32, 33, 34};
  for (std::size_t k = 0; k < kRxvtShifted.size(); ++k) {
    if (kRxvtShifted[k] == n)
      return function_key_with(static_cast<int>(k) + 3, {.shift = true, .alt = m.alt, .ctrl = m.ctrl});
  }
  return "";
}

// The numbers of "1;5" (an empty one is 1); nothing when it holds more than
// digits and ";".
std::optional<std::vector<int>> parameters_of(std::string_view text) {
  std::vector<int> out;
  while (true) {
    const std::size_t semicolon = text.find(';');
    const std::string_view one = text.substr(0, semicolon);
    int value = 1;
    if (!one.empty()) {
      const auto [end, error] = std::from_chars(one.data(), one.data() + one.size(), value);
      if (error != std::errc() || end != one.data() + one.size()) return std::nullopt;
    }
    out.push_back(value);
    if (semicolon == std::string_view::npos) return out;
    text.remove_prefix(semicolon + 1);
  }
}

// The character of a key of the keypad in application mode ("\eOp" is 0).
std::string keypad_character(char final) {
  constexpr std::string_view kFinals = "pqrstuvwxyjkmnoMX";
  constexpr std::string_view kCharacters = "0123456789*+-./\r=";
  const std::size_t at = kFinals.find(final);
  return at == std::string_view::npos ? "" : std::string(1, kCharacters[at]);
}

bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }

}  // namespace

EscapeSequence escape_sequence(std::string_view after_esc) {
  if (after_esc.empty() || (after_esc[0] != '[' && after_esc[0] != 'O')) return EscapeSequence::none;
  if (after_esc.size() >= kLongestEscapeSequence) return EscapeSequence::complete;
  const std::string_view body = after_esc.substr(1);
  if (after_esc[0] == 'O') {
    // SS3, with the modifier digits some terminals put before the final.
    for (const char c : body) {
      if (is_final(c)) return EscapeSequence::complete;
      if (!(c >= '0' && c <= '9') && c != ';') return EscapeSequence::complete;
    }
    return EscapeSequence::partial;
  }
  // The Linux console's F1-F5: "\e[[A".."\e[[E".
  if (!body.empty() && body[0] == '[') return body.size() >= 2 ? EscapeSequence::complete : EscapeSequence::partial;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (is_final(c)) return EscapeSequence::complete;
    // rxvt ends its modified keys with "$" (Shift) after the number.
    if (c == '$' && i > 0 && body[i - 1] >= '0' && body[i - 1] <= '9') return EscapeSequence::complete;
    if (c < 0x20 || c > 0x7E) return EscapeSequence::complete;  // broken off: ignored
  }
  return EscapeSequence::partial;
}

std::string escape_sequence_key(std::string_view after_esc) {
  if (escape_sequence(after_esc) != EscapeSequence::complete) return "";
  const char introducer = after_esc[0];
  std::string_view body = after_esc.substr(1);
  const char final = body.back();
  body.remove_suffix(1);
  if (introducer == '[' && body == "[") {
    if (final >= 'A' && final <= 'E') return function_key_with(final - 'A' + 1, {});
    return "";
  }
  const auto parameters = parameters_of(body);
  if (!parameters) return "";
  const std::vector<int>& p = *parameters;
  if (p.size() > 2) return "";
  if (introducer == 'O') {
    // "\eO5P" of some terminals: the modifier alone before the final.
    const Modifiers m = modifiers_of(body.empty() ? 1 : p.back());
    if (final >= 'P' && final <= 'S') return function_key_with(final - 'P' + 1, m);
    if (const std::string_view name = cursor_name_of_final(final); !name.empty()) return cursor_key_with(name, m);
    if (final == 'E') return scan(76);
    // rxvt's Ctrl with an arrow.
    if (final >= 'a' && final <= 'd')
      return cursor_key_with(cursor_name_of_final(static_cast<char>(final - 32)), {.ctrl = true});
    return body.empty() ? keypad_character(final) : "";
  }
  const Modifiers m = modifiers_of(p.size() == 2 ? p[1] : 1);
  switch (final) {
    case '~':
      return p.size() == 1 || p.size() == 2 ? tilde_key(p[0], m) : "";
    case '$':  // rxvt: Shift, Ctrl, Ctrl+Shift
      return p.size() == 1 ? tilde_key(p[0], {.shift = true}) : "";
    case '^':
      return p.size() == 1 ? tilde_key(p[0], {.ctrl = true}) : "";
    case '@':
      return p.size() == 1 ? tilde_key(p[0], {.shift = true, .ctrl = true}) : "";
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return p[0] == 1 ? function_key_with(final - 'P' + 1, m) : "";
    case 'E':
      return p[0] == 1 ? scan(76) : "";
    case 'Z':
      return body.empty() ? scan(15) : "";
    case 'a':  // rxvt's Shift with an arrow
    case 'b':
    case 'c':
    case 'd':
      return body.empty() ? cursor_key_with(cursor_name_of_final(static_cast<char>(final - 32)), {}) : "";
    default:
      break;
  }
  if (const std::string_view name = cursor_name_of_final(final); !name.empty() && p[0] == 1)
    return cursor_key_with(name, m);
  return "";
}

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

}  // namespace voctest::common
