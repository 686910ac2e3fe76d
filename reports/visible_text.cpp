#include "reports/visible_text.h"

#include <glib.h>

#include <cstdio>

namespace voctest::reports {

namespace {

void append_escape(std::string& out, const char* format, unsigned value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

}  // namespace

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at < end) {
    // The longest run of valid UTF-8 from here; glib also refuses overlong
    // forms, surrogates and NUL.
    const char* valid_end = at;
    g_utf8_validate_len(at, static_cast<gsize>(end - at), &valid_end);
    while (at < valid_end) {
      const gunichar c = g_utf8_get_char(at);
      const char* next = g_utf8_next_char(at);
      if (c < 0x20 || c == 0x7F) {
        append_escape(out, "\\x%02x", c);
      } else if (c >= 0x80 && c <= 0x9F) {
        append_escape(out, "\\u%04x", c);
      } else {
        out.append(at, next);
      }
      at = next;
    }
    if (at < end) append_escape(out, "\\x%02x", static_cast<unsigned char>(*at++));
  }
  return out;
}

std::string html_escape(std::string_view raw) {
  const std::string text = visible_text(raw);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace voctest::reports
