#pragma once

#include <string_view>

#include "base/text.h"

namespace voctest::common {

// The console's key texts that the programs name: one CP850 byte, or
// character 0 and the key's PC scan code.
inline constexpr std::string_view kEsc = "\x1b";
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kBackspace = "\b";
inline constexpr std::string_view kUp{"\0H", 2};
inline constexpr std::string_view kDown{"\0P", 2};
inline constexpr std::string_view kF1{"\0;", 2};

// Letter choices accept both cases: is_key(key, 'S') for "S" or "s".
constexpr bool is_key(std::string_view key, char upper) {
  return key.size() == 1 && base::ascii_lower(key[0]) == base::ascii_lower(upper);
}

}  // namespace voctest::common
