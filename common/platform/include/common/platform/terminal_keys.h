#pragma once

#include <cwchar>
#include <string>
#include <string_view>

namespace voctest::common {

// The console's key text for what curses read: a function key (a KEY_ code)
// or a character. A key with a CP850 character is that character (Enter
// 13, Backspace 8); every other key is character 0 and its PC scan code:
// Up 72, Down 80, Left 75, Right 77, Home 71, End 79, PgUp 73, PgDn 81,
// Ins 82, Del 83, F1-F10 59-68, F11 133, F12 134, Shift+Tab 15,
// Shift+F1-F10 84-93, Ctrl+F1-F10 94-103, Alt+F1-F10 104-113, the Ctrl and
// Alt forms of the cursor keys, and kUnknownKeyCode for a key that has
// none (as a PC keyboard would, Alt outranks Ctrl and Ctrl outranks Shift).
// Keys that curses names only in the terminal's description (Ctrl+Left
// and the like) need that terminal to be set up.
std::string console_key(bool function_key, wint_t code);

// The scan code of a key the console knows by no other: not one that a PC
// keyboard gives.
inline constexpr int kUnknownKeyCode = 255;

// Alt and a character, which terminals send as Esc and the character: the
// key with the PC scan code of Alt+letter, Alt+digit, Alt+- or Alt+=, ""
// for a character that has none.
std::string alt_key(wint_t character);

// A sequence that begins with Esc and that curses did not know as a key
// (the terminal's description lacks it: "\e[1~" for Home from tmux, PuTTY
// or the Linux console under TERM=xterm). It is read whole, so that its
// Esc does not count as the Esc key: `after_esc` is what came after the
// Esc so far.
enum class EscapeSequence {
  none,      // no sequence: Esc, or Alt and a character
  partial,   // a sequence, not yet ended
  complete,  // ended: escape_sequence_key names its key
};
EscapeSequence escape_sequence(std::string_view after_esc);

// The key of a complete sequence: the cursor and editing keys (Home, End,
// Ins, Del, PgUp, PgDn, the arrows) and F1-F12 as xterm, VT220, rxvt and
// the Linux console send them, with xterm's and rxvt's modifiers; the
// characters of the keypad in application mode; "" for any other sequence,
// which no key of the console is and which is therefore ignored.
std::string escape_sequence_key(std::string_view after_esc);

// The longest sequence read: past it, what came is taken as ended.
inline constexpr std::size_t kLongestEscapeSequence = 16;

}  // namespace voctest::common
