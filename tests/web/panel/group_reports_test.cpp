#include "panel/group_reports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace voctest::panel;
using namespace voctest::school;

namespace {

using std::chrono::seconds;

// A build that waits until the test lets it finish, and counts how many run at once.
class HeldBuild {
 public:
  GroupReports::Build build() {
    return [this](const std::string& group, const Roster& roster) {
      std::unique_lock lock(mutex_);
      ++started_;
      max_at_once_ = std::max(max_at_once_, ++running_);
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ > 0; });
      --released_;
      --running_;
      if (group == "falha") throw std::runtime_error("sem disco");
      return "relatório " + group + " " + std::to_string(roster.rows.size()) + " #" + std::to_string(started_);
    };
  }
  void release(int builds = 1) {
    std::lock_guard lock(mutex_);
    released_ += builds;
    changed_.notify_all();
  }
  bool wait_started(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, seconds(5), [&] { return started_ >= n; });
  }
  int max_at_once() {
    std::lock_guard lock(mutex_);
    return max_at_once_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int running_ = 0;
  int max_at_once_ = 0;
  int released_ = 0;
};

// What the requests heard, in the order they heard it.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<GroupReports::Outcome> outcomes;

  GroupReports::Done done() {
    return [this](const GroupReports::Outcome& o) {
      std::lock_guard lock(mutex);
      outcomes.push_back(o);
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, seconds(5), [&] { return outcomes.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return outcomes.size();
  }
};

TEST(GroupReportsTest, RequestsMeanwhileShareOneBuildAndTheReportIsKeptUntilAChange) {
  HeldBuild held;
  GroupReports reports(held.build());
  auto archives = std::make_shared<int>(1);
  auto roster = std::make_shared<const Roster>();
  Heard heard;
  for (int i = 0; i < 10; ++i) reports.request("9A", archives, roster, heard.done());
  ASSERT_TRUE(held.wait_started(1));
  EXPECT_EQ(heard.count(), 0u);
  held.release();
  ASSERT_TRUE(heard.wait_for(10));
  for (const auto& o : heard.outcomes) {
    ASSERT_TRUE(o.pdf);
    EXPECT_EQ(*o.pdf, "relatório 9A 0 #1");
  }
  // Kept: answered at once, with no build.
  reports.request("9A", archives, roster, heard.done());
  EXPECT_EQ(heard.count(), 11u);
  EXPECT_EQ(reports.builds(), 1u);

  // Another listing, another roster: made again.
  auto changed = std::make_shared<int>(2);
  reports.request("9A", changed, roster, heard.done());
  held.release();
  ASSERT_TRUE(heard.wait_for(12));
  EXPECT_EQ(*heard.outcomes.back().pdf, "relatório 9A 0 #2");
  auto other_roster = std::make_shared<Roster>();
  other_roster->rows.resize(3);
  reports.request("9A", changed, other_roster, heard.done());
  held.release();
  ASSERT_TRUE(heard.wait_for(13));
  EXPECT_EQ(*heard.outcomes.back().pdf, "relatório 9A 3 #3");
  EXPECT_EQ(reports.builds(), 3u);
}

// A school's report is tens of megabytes: one that can no longer be served
// (its class made again, or its listing gone) is not held beside the next.
TEST(GroupReportsTest, AReportThatCanNoLongerBeServedGoesBeforeTheNextIsMade) {
  HeldBuild held;
  GroupReports reports(held.build());
  auto roster = std::make_shared<const Roster>();
  auto first = std::make_shared<int>(1);
  Heard heard;
  reports.request("9A", first, roster, heard.done());
  reports.request("9B", first, roster, heard.done());
  held.release(2);
  ASSERT_TRUE(heard.wait_for(2));
  std::vector<std::weak_ptr<const std::string>> old;
  {
    std::lock_guard lock(heard.mutex);
    for (const auto& o : heard.outcomes) old.emplace_back(o.pdf);
    heard.outcomes.clear();
  }
  first.reset();
  reports.request("9A", std::make_shared<int>(2), roster, heard.done());
  ASSERT_TRUE(held.wait_started(3));
  for (const auto& pdf : old) EXPECT_TRUE(pdf.expired());
  held.release();
  ASSERT_TRUE(heard.wait_for(1));
  EXPECT_EQ(*heard.outcomes.back().pdf, "relatório 9A 0 #3");
}

TEST(GroupReportsTest, OneBuildAtATimePastTheLimitBusyAndAFailureIsNotKept) {
  HeldBuild held;
  GroupReports reports(held.build(), 3);
  auto archives = std::make_shared<int>(1);
  auto roster = std::make_shared<const Roster>();
  Heard heard;
  reports.request("9A", archives, roster, heard.done());
  reports.request("9B", archives, roster, heard.done());
  reports.request("falha", archives, roster, heard.done());
  // The fourth waits for nothing: it hears at once that it should come back.
  reports.request("9A", archives, roster, heard.done());
  ASSERT_EQ(heard.count(), 1u);
  EXPECT_TRUE(heard.outcomes[0].busy);
  EXPECT_FALSE(heard.outcomes[0].pdf);

  held.release(3);
  ASSERT_TRUE(heard.wait_for(4));
  EXPECT_EQ(held.max_at_once(), 1);
  EXPECT_EQ(*heard.outcomes[1].pdf, "relatório 9A 0 #1");
  EXPECT_EQ(*heard.outcomes[2].pdf, "relatório 9B 0 #2");
  EXPECT_FALSE(heard.outcomes[3].pdf);
  EXPECT_EQ(heard.outcomes[3].error, "sem disco");

  // The failure is tried again; the others are kept.
  reports.request("9B", archives, roster, heard.done());
  EXPECT_EQ(heard.count(), 5u);
  reports.request("falha", archives, roster, heard.done());
  EXPECT_EQ(heard.count(), 5u);
  held.release();
  ASSERT_TRUE(heard.wait_for(6));
  EXPECT_EQ(reports.builds(), 4u);
}

}  // namespace
