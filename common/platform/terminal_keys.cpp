#include "common/platform/terminal_keys.h"

#include <curses.h>

#include "common/cp850.h"

namespace {

std::string scan(int code) { return std::string{'\0', static_cast<char>(code)}; }

}  // namespace

std::string console_key(bool function_key, wint_t code) {
  if (!function_key) {
    if (code == L'\n' || code == L'\r') return "\r";
    if (code == 127 || code == 8) return "\b";
    if (code < 32) return std::string(1, static_cast<char>(code));
    if (auto b = cp850_from_unicode(static_cast<char32_t>(code))) return std::string(1, static_cast<char>(*b));
    return "";
  }
  switch (code) {
    case KEY_UP: return scan(72);
    case KEY_DOWN: return scan(80);
    case KEY_LEFT: return scan(75);
    case KEY_RIGHT: return scan(77);
    case KEY_HOME: return scan(71);
    case KEY_END: return scan(79);
    case KEY_PPAGE: return scan(73);
    case KEY_NPAGE: return scan(81);
    case KEY_IC: return scan(82);
    case KEY_DC: return scan(83);
    case KEY_ENTER: return "\r";
    case KEY_BACKSPACE: return "\b";
    default:
      if (code >= static_cast<wint_t>(KEY_F(1)) && code <= static_cast<wint_t>(KEY_F(10))) {
        return scan(59 + static_cast<int>(code - KEY_F(1)));
      }
      return "";
  }
}
