#pragma once

// The class report of the panel, made once for many requests: one build at
// a time, on a thread of its own; requests that come meanwhile wait for the
// build of their class, up to a limit, and the report is kept until the
// archives or the roster change. A report of 50,000 archives takes tens of
// seconds and a few hundred megabytes to make, so it must never be made
// once per request.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "school/roster.h"

namespace voctest::panel {

class GroupReports {
 public:
  // Makes the report of a class (empty: everyone) with that roster; may throw.
  using Build = std::function<std::string(const std::string& group, const school::Roster& roster)>;
  struct Outcome {
    std::shared_ptr<const std::string> pdf;  // the report, or nothing:
    bool busy = false;                       // too many waiting already
    std::string error;                       // or what went wrong
  };
  using Done = std::function<void(const Outcome&)>;

  // Requests waiting at once, over every class.
  static constexpr std::size_t kWaitingLimit = 64;
  // Classes whose reports are kept.
  static constexpr std::size_t kKept = 8;

  explicit GroupReports(Build build, std::size_t waiting_limit = kWaitingLimit, std::size_t kept = kKept);
  // Waits for the build under way; those still waiting hear nothing.
  ~GroupReports();
  GroupReports(const GroupReports&) = delete;
  GroupReports& operator=(const GroupReports&) = delete;

  // The report of `group` for the archives and roster as they are now
  // (`archives` stands for the listing: another pointer, another report).
  // `done` is called once: at once when the report is kept or too many
  // wait, otherwise from the builder's thread when it is made.
  void request(const std::string& group, std::shared_ptr<const void> archives,
               std::shared_ptr<const school::Roster> roster, Done done);

  // Builds made so far.
  std::size_t builds() const;

 private:
  struct Version {
    std::shared_ptr<const void> archives;
    std::shared_ptr<const school::Roster> roster;
    bool operator==(const Version& o) const { return archives == o.archives && roster == o.roster; }
  };
  struct Job {
    std::string group;
    Version version;
    std::vector<Done> waiting;
    bool running = false;
  };
  // Weak, so that a report kept does not keep an old listing alive.
  struct Kept {
    std::weak_ptr<const void> archives;
    std::weak_ptr<const school::Roster> roster;
    std::shared_ptr<const std::string> pdf;
    bool made_from(const Version& v) const { return archives.lock() == v.archives && roster.lock() == v.roster; }
  };

  void run();

  const Build build_;
  const std::size_t waiting_limit_;
  const std::size_t kept_limit_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;
  std::list<Job> jobs_;  // the one running first, then those queued, in order
  std::size_t waiting_ = 0;
  std::map<std::string, Kept> kept_;
  std::list<std::string> kept_order_;  // the most recently made first
  std::size_t builds_ = 0;
  std::thread builder_;
};

}  // namespace voctest::panel
