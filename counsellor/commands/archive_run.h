#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// Work over many archives: each on a core of its own, a progress bar on
// standard error while they run (only when it is a terminal and there is
// more than one), and what went wrong reported after, in the archives'
// order. The bar is cleared when the run is let go.
class ArchiveRun {
 public:
  ArchiveRun(std::size_t count, std::string what);  // what: the bar's word ("lendo")
  ~ArchiveRun();
  ArchiveRun(const ArchiveRun&) = delete;
  ArchiveRun& operator=(const ArchiveRun&) = delete;

  // What one archive's work gives: nothing when it went well, otherwise the
  // message for standard error (empty: the output already shows it).
  using Outcome = std::optional<std::string>;

  // Runs work(k) for k = 0..count-1 over `threads` threads (0: every core),
  // then reports the messages. kOk, or kDamagedInput when any went wrong.
  int each(unsigned threads, const std::function<Outcome(std::size_t k)>& work);

 private:
  void draw(std::size_t done);

  std::size_t total_;
  std::string what_;
  bool shown_;
  bool drawn_ = false;
  std::size_t last_percent_ = 0;
};
