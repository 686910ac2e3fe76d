#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace voctest::base;

namespace {

// The threads of this process now.
std::size_t threads_now() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(Parallel, EachItemOnceWithAndWithoutProgress) {
  for (const unsigned threads : {0u, 1u, 3u}) {
    for (const bool with_progress : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + (with_progress ? " with progress" : ""));
      std::vector<std::atomic<int>> runs(500);
      std::vector<std::size_t> shown;
      const std::thread::id caller = std::this_thread::get_id();
      bool progress_on_caller = true;
      parallel_for(
          runs.size(), threads, [&](std::size_t k) { ++runs[k]; },
          with_progress ? std::function<void(std::size_t)>([&](std::size_t done) {
            progress_on_caller = progress_on_caller && std::this_thread::get_id() == caller;
            shown.push_back(done);
          })
                        : nullptr);
      for (const auto& r : runs) ASSERT_EQ(r.load(), 1);
      if (!with_progress) continue;
      EXPECT_TRUE(progress_on_caller);
      ASSERT_FALSE(shown.empty());
      EXPECT_EQ(shown.back(), runs.size());
      EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    }
  }
}

TEST(Parallel, TheFirstExceptionReachesTheCaller) {
  for (const bool with_progress : {false, true}) {
    // Each item takes a while, so that all of them would take far longer
    // than the first one needs to fail.
    std::atomic<int> started{0};
    try {
      parallel_for(
          2000, 4,
          [&](std::size_t k) {
            ++started;
            if (k == 0) throw std::runtime_error("item 0");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          },
          with_progress ? std::function<void(std::size_t)>([](std::size_t) {}) : nullptr);
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 0");
    }
    EXPECT_LT(started.load(), 1000) << "the work went on after the failure";
  }
  // The pool is whole after it.
  std::atomic<int> sum{0};
  parallel_for(100, 0, [&](std::size_t k) { sum += static_cast<int>(k); });
  EXPECT_EQ(sum.load(), 4950);
}

TEST(Parallel, ACallInsideTheWorkStartsNoThread) {
  parallel_for(8, 0, [](std::size_t) {});  // the pool, once
  const std::size_t before = threads_now();
  std::mutex mutex;
  std::set<std::size_t> seen;
  std::atomic<std::size_t> most{0};
  parallel_for(8, 0, [&](std::size_t outer) {
    parallel_for(50, 0, [&](std::size_t inner) {
      const std::size_t now = threads_now();
      for (std::size_t m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      std::lock_guard lock(mutex);
      seen.insert(outer * 100 + inner);
    });
  });
  EXPECT_EQ(seen.size(), 8u * 50u);
  EXPECT_EQ(most.load(), before);
  EXPECT_EQ(threads_now(), before);
}

}  // namespace
