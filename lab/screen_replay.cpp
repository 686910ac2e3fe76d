#include "lab/screen_replay.h"

#include <algorithm>

namespace voctest::lab {

namespace {

// Each program of the ring takes the screen with the alternate screen's
// start (smcup of xterm-256color) and clears it with home and erase.
constexpr std::string_view kScreenStart = "\x1b[?1049h";
constexpr std::string_view kFullClear = "\x1b[H\x1b[2J";
constexpr std::size_t kOpeningBound = 4096;

}  // namespace

void ScreenReplay::append(std::string_view bytes) {
  const std::size_t old = bytes_.size();
  bytes_.append(bytes);
  end_ += bytes.size();
  // Only the new bytes are searched (a marker may straddle two reads: from a
  // little before them), so that keeping the screen costs what arrives.
  std::size_t at = old > kScreenStart.size() ? old - kScreenStart.size() : 0;
  std::size_t start = std::string::npos;
  while ((at = bytes_.find(kScreenStart, at)) != std::string::npos) start = at++;
  if (start != std::string::npos) {
    cut(0, start);
    opening_end_ = 0;
    opening_searched_ = 0;
  }
  if (opening_end_ == 0 && opening_searched_ < kOpeningBound &&
      bytes_.compare(0, kScreenStart.size(), kScreenStart) == 0) {
    const std::size_t from = opening_searched_ > kFullClear.size() ? opening_searched_ - kFullClear.size() : 0;
    const std::size_t clear = bytes_.find(kFullClear, from);
    if (clear != std::string::npos && clear < kOpeningBound) opening_end_ = clear;
    opening_searched_ = bytes_.size();
  }
  if (bytes_.size() <= bound_) return;
  const std::size_t last_clear = bytes_.rfind(kFullClear);
  if (last_clear != std::string::npos && last_clear > opening_end_) {
    cut(opening_end_, last_clear - opening_end_);
  }
  if (bytes_.size() > bound_) {
    // No clear to cut at: the oldest bytes go.
    cut(opening_end_, bytes_.size() - bound_);
  }
}

void ScreenReplay::cut(std::size_t at, std::size_t length) {
  bytes_.erase(at, length);
  // A cut at the start leaves the rest in order; one after the opening
  // leaves only what follows it.
  tail_ = std::max(tail_, at + length) - length;
}

std::optional<std::string_view> ScreenReplay::since(std::uint64_t offset) const {
  const std::size_t kept = bytes_.size() - tail_;
  if (offset > end_ || end_ - offset > kept) return std::nullopt;
  return std::string_view(bytes_).substr(bytes_.size() - static_cast<std::size_t>(end_ - offset));
}

}  // namespace voctest::lab
