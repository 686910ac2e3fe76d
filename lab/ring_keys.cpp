#include "lab/ring_keys.h"

#include <algorithm>

namespace voctest::lab {

namespace {

bool reaches_ring(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x20 || b == 0x1b || b == '\r' || b == '\b' || b == '\t';
}

}  // namespace

std::string ring_keys(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(out), reaches_ring);
  return out;
}

}  // namespace voctest::lab
