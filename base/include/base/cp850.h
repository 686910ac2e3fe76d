#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voctest::base {

// Text inside the programs is code page 850: screen cells, entries, file
// names as typed, state-file fields. Literals are written in UTF-8 and
// converted once with cp850().

// UTF-8 -> CP850. Throws std::invalid_argument for a character that code
// page 850 cannot hold (a literal typo, caught by the tests).
std::string cp850(std::string_view utf8);

// CP850 -> UTF-8, for the printer, the terminal and names on disk. Control
// bytes stay control bytes.
std::string utf8_from_cp850(std::string_view text);

// Appends a character in UTF-8.
void append_utf8(std::string& out, char32_t c);

// The character that a screen cell holding this byte shows: the code page's
// glyph, also for the bytes 0x01-0x1F and 0x7F that are control codes
// elsewhere; 0 shows as a blank.
char32_t screen_glyph(unsigned char byte);

// Unicode -> CP850 byte, for typed keys; nothing when the code page lacks it.
std::optional<unsigned char> cp850_from_unicode(char32_t ch);

// Upper case of a CP850 byte (letters with accents included), for names
// that match without regard to case.
unsigned char cp850_upper(unsigned char byte);

}  // namespace voctest::base
