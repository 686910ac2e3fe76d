#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voctest::lab {

// The one buffer of a ring's output, from which every tab is given its
// bytes. It keeps what a tab that attaches needs to draw the screen:
// everything since the running program took the screen (each program of
// the ring starts on a fresh alternate screen), bounded. Past the bound it
// keeps the program's opening (its terminal modes) and what follows the
// last full clear. Offsets count every byte the ring ever wrote, so that a
// tab's place in the output stays the same across the cuts.
class ScreenReplay {
 public:
  explicit ScreenReplay(std::size_t bound = 1 << 20) : bound_(bound) {}
  void append(std::string_view bytes);
  // The whole screen so far, for a tab that starts drawing.
  const std::string& bytes() const { return bytes_; }
  // The offset just past the last byte the ring wrote.
  std::uint64_t end() const { return end_; }
  // The bytes from `offset` to the end when they are all still kept in
  // order; nothing when `offset` fell behind a cut (the tab then needs a
  // whole redraw) or lies beyond the end.
  std::optional<std::string_view> since(std::uint64_t offset) const;

 private:
  // Removes `length` bytes at `at`: what stood before no longer runs on into what follows.
  void cut(std::size_t at, std::size_t length);

  std::size_t bound_;
  std::string bytes_;
  std::uint64_t end_ = 0;
  std::size_t tail_ = 0;         // bytes_[tail_..] are the last bytes of the output, in order
  std::size_t opening_end_ = 0;  // the opening: from the screen's start to its first full clear
  std::size_t opening_searched_ = 0;
};

}  // namespace voctest::lab
