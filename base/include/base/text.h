#pragma once

// The plain-text rules every layer shares: which characters are blanks, and
// ASCII case. Locale-free on purpose: a test must read the same everywhere.

#include <string>
#include <string_view>

namespace voctest::base {

// Spaces, tabs and line ends: what a field, a padded number or a header
// value may carry around its text.
inline constexpr std::string_view kBlanks = " \t\r\n\f\v";

// `text` without the blanks at either end.
constexpr std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A-Z as a-z; every other byte as it is (UTF-8 sequences pass untouched).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace voctest::base
