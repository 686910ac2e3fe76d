#pragma once

#include <string>

// Letter choices accept both cases: is_key(key, 'S') for "S" or "s".
inline bool is_key(const std::string& key, char upper) {
  return key.size() == 1 && (key[0] == upper || key[0] == upper - 'A' + 'a');
}
