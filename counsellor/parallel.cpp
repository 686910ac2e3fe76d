#include "counsellor/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

unsigned thread_count(unsigned threads) {
  if (threads != 0) return threads;
  // The cores this process may run on, which a container or taskset may limit.
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
  return std::max(1u, std::thread::hardware_concurrency());
}

void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t k)>& work,
                  const std::function<void(std::size_t done)>& progress) {
  const unsigned n =
      static_cast<unsigned>(std::min<std::size_t>(thread_count(threads), std::max<std::size_t>(count, 1)));
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex mutex;
  std::condition_variable changed;
  auto worker = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < count;) {
      work(k);
      done.fetch_add(1);
      if (progress) changed.notify_one();
    }
  };
  // Without progress to report, the calling thread is one of the workers.
  std::vector<std::jthread> workers;
  for (unsigned t = progress ? 0 : 1; t < n; ++t) workers.emplace_back(worker);
  if (!progress) worker();
  if (progress) {
    std::size_t shown = 0;
    std::unique_lock lock(mutex);
    while (shown < count) {
      // The timeout only covers a wake-up that came before this thread waited.
      changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return done.load() != shown; });
      shown = done.load();
      progress(shown);
    }
  }
}
