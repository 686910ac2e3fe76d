#pragma once

#include <cwchar>
#include <string>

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
