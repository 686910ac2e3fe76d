#include "panel/group_reports.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace voctest::panel {

using namespace school;

GroupReports::GroupReports(Build build, std::size_t waiting_limit, std::size_t kept)
    : build_(std::move(build)), waiting_limit_(waiting_limit), kept_limit_(kept), builder_([this] { run(); }) {}

GroupReports::~GroupReports() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  builder_.join();
}

void GroupReports::request(const std::string& group, std::shared_ptr<const void> archives,
                           std::shared_ptr<const Roster> roster, Done done) {
  const Version version{std::move(archives), std::move(roster)};
  Outcome now;
  {
    std::lock_guard lock(mutex_);
    if (const auto kept = kept_.find(group); kept != kept_.end() && kept->second.made_from(version)) {
      now.pdf = kept->second.pdf;
    } else if (waiting_ >= waiting_limit_) {
      now.busy = true;
    } else {
      const auto job = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.group == group; });
      if (job != jobs_.end()) {
        // The build under way began before this request; one still queued
        // is made from what is there now.
        if (!job->running) job->version = version;
        job->waiting.push_back(std::move(done));
      } else {
        jobs_.push_back(Job{group, version, {}, false});
        jobs_.back().waiting.push_back(std::move(done));
        wake_.notify_all();
      }
      ++waiting_;
      return;
    }
  }
  done(now);
}

std::size_t GroupReports::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

void GroupReports::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
    if (ending_) return;
    Job& job = jobs_.front();
    job.running = true;
    const std::string group = job.group;
    const Version version = job.version;
    // A report that can no longer be served (made for this class before, or
    // from a listing or roster gone since) does not stay beside the one now made.
    std::erase_if(kept_order_, [&](const std::string& g) {
      const Kept& k = kept_.at(g);
      const bool stale = g == group || k.archives.expired() || k.roster.expired();
      if (stale) kept_.erase(g);
      return stale;
    });
    lock.unlock();
    Outcome outcome;
    try {
      outcome.pdf = std::make_shared<const std::string>(build_(group, *version.roster));
    } catch (const std::exception& e) {
      outcome.error = e.what();
    } catch (...) {
      outcome.error = "erro desconhecido";
    }
    lock.lock();
    ++builds_;
    std::vector<Done> waiting = std::move(jobs_.front().waiting);
    jobs_.pop_front();
    waiting_ -= waiting.size();
    if (outcome.pdf) {
      kept_[group] = Kept{version.archives, version.roster, outcome.pdf};
      kept_order_.remove(group);
      kept_order_.push_front(group);
      while (kept_order_.size() > kept_limit_) {
        kept_.erase(kept_order_.back());
        kept_order_.pop_back();
      }
    }
    lock.unlock();
    for (const Done& done : waiting) done(outcome);
    lock.lock();
  }
}

}  // namespace voctest::panel
