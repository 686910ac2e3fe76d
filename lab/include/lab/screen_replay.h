#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace voctest::lab {

// The output kept for a tab that attaches: everything since the running
// program took the screen (each program of the ring starts on a fresh
// alternate screen), bounded. Past the bound it keeps the program's opening
// (its terminal modes) and what follows the last full clear.
class ScreenReplay {
 public:
  explicit ScreenReplay(std::size_t bound = 1 << 20) : bound_(bound) {}
  void append(std::string_view bytes);
  const std::string& bytes() const { return bytes_; }

 private:
  std::size_t bound_;
  std::string bytes_;
  std::size_t opening_end_ = 0;  // the opening: from the screen's start to its first full clear
  std::size_t opening_searched_ = 0;
};

}  // namespace voctest::lab
