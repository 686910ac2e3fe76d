#pragma once

// Windows-1252, the encoding a spreadsheet on Windows saves CSV in, beside
// UTF-8. Converted by the C library's iconv; the five bytes Windows-1252
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D), which iconv refuses,
// stand for the C1 controls of the same number both ways, so that no byte
// of a file is lost on the way in and out.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voctest::school {

// Windows-1252 bytes as UTF-8; every byte has a character.
std::string utf8_from_cp1252(std::string_view bytes);

// UTF-8 as Windows-1252; nothing when the text holds a character that
// Windows-1252 cannot write (or is not UTF-8).
std::optional<std::string> cp1252_from_utf8(std::string_view utf8);

bool is_utf8(std::string_view bytes);

// What a scan of bytes found: how many characters took more than one byte
// of well-formed UTF-8, and where each byte is that UTF-8 cannot read.
struct Utf8Scan {
  std::size_t multibyte = 0;
  std::vector<std::size_t> bad;  // offsets, ascending
};
Utf8Scan scan_utf8(std::string_view bytes);

}  // namespace voctest::school
