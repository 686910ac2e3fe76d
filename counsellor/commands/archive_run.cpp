#include "archive_run.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "base/parallel.h"
#include "command.h"

namespace voctest::counsellor {

using namespace base;

namespace {

// Redrawn at each whole percent; cleared before anything else is printed,
// which would otherwise go on from the bar's end.
class ProgressBar {
 public:
  ProgressBar(std::size_t total, const std::string& what)
      : total_(total), what_(what), shown_(isatty(STDERR_FILENO) && total > 1) {}
  bool shown() const { return shown_; }
  void draw(std::size_t done) {
    const std::size_t percent = done * 100 / total_;
    if (drawn_ && percent == last_percent_ && done != total_) return;
    last_percent_ = percent;
    drawn_ = true;
    constexpr std::size_t kWidth = 30;
    const std::size_t filled = done * kWidth / total_;
    std::fprintf(stderr, "\r%s [%s%s] %zu/%zu", what_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), done, total_);
    std::fflush(stderr);
  }
  void clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  std::size_t total_;
  std::string what_;
  bool shown_;
  bool drawn_ = false;
  std::size_t last_percent_ = 0;
};

}  // namespace

int for_each_archive(std::size_t count, unsigned threads, const std::string& what,
                     const std::function<ArchiveOutcome(std::size_t k)>& work) {
  std::vector<ArchiveOutcome> outcomes(count);
  ProgressBar bar(count, what);
  parallel_for(
      count, threads, [&](std::size_t k) { outcomes[k] = work(k); },
      bar.shown() ? std::function<void(std::size_t)>([&bar](std::size_t done) { bar.draw(done); }) : nullptr);
  bar.clear();
  int status = kOk;
  for (const ArchiveOutcome& o : outcomes) {
    if (!o) continue;
    if (!o->empty()) error(*o);
    status = kDamagedInput;
  }
  return status;
}

}  // namespace voctest::counsellor
