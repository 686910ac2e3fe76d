#pragma once

#include <cwchar>
#include <string>

// The console's key text for what curses read: a function key (a KEY_ code)
// or a character. Keys without a character become character 0 and their
// scan code (Up 72, Down 80, Left 75, Right 77, Home 71, End 79, PgUp 73,
// PgDn 81, Ins 82, Del 83, F1-F10 59-68); Enter is 13, Backspace 8;
// characters outside code page 850 and unknown keys give "".
std::string console_key(bool function_key, wint_t code);
