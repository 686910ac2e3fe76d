#include "counsellor/commands/archive_run.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "counsellor/commands/command.h"
#include "counsellor/parallel.h"

ArchiveRun::ArchiveRun(std::size_t count, std::string what)
    : total_(count), what_(std::move(what)), shown_(isatty(STDERR_FILENO) && count > 1) {}

ArchiveRun::~ArchiveRun() {
  if (shown_ && drawn_) std::fputs("\r\033[K", stderr);
}

// Redrawn at each whole percent.
void ArchiveRun::draw(std::size_t done) {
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

int ArchiveRun::each(unsigned threads, const std::function<Outcome(std::size_t k)>& work) {
  std::vector<Outcome> outcomes(total_);
  parallel_for(
      total_, threads, [&](std::size_t k) { outcomes[k] = work(k); },
      shown_ ? std::function<void(std::size_t)>([this](std::size_t done) { draw(done); }) : nullptr);
  int status = kOk;
  for (const Outcome& o : outcomes) {
    if (!o) continue;
    if (!o->empty()) error(*o);
    status = kDamagedInput;
  }
  return status;
}
