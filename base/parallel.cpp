#include "base/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace voctest::base {

namespace {

thread_local bool t_pool_worker = false;

// One call of parallel_for, on its caller's stack until every helper has let go of it.
struct Job {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* work = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  unsigned helpers_wanted = 0;  // under the pool's mutex

  std::mutex mutex;  // guards what follows; the caller waits on `changed`
  std::condition_variable changed;
  std::size_t done = 0;  // finished or, after a failure, skipped
  unsigned helping = 0;  // helpers still holding the job
  std::exception_ptr error;

  // Takes and runs items until none is left; `each` after every item run here.
  void work_on(const std::function<void(std::size_t done)>& each = {}) {
    for (std::size_t k; (k = next.fetch_add(1)) < count;) {
      std::exception_ptr thrown;
      if (!failed.load()) {
        try {
          (*work)(k);
        } catch (...) {
          thrown = std::current_exception();
          failed.store(true);
        }
      }
      std::size_t now = 0;
      {
        std::lock_guard lock(mutex);
        if (thrown && !error) error = thrown;
        now = ++done;
        changed.notify_all();  // under the lock: the caller may end the job the moment it sees it
      }
      if (each) each(now);
    }
  }
};

class Pool {
 public:
  static Pool& shared() {
    static Pool pool(thread_count(0));
    return pool;
  }

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  void offer(Job& job) {
    if (job.helpers_wanted == 0) return;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(&job);
    }
    waiting_.notify_all();
  }

  // No helper takes the job up any more.
  void withdraw(Job& job) {
    std::lock_guard lock(mutex_);
    std::erase(jobs_, &job);
  }

  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    waiting_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  explicit Pool(unsigned n) {
    for (unsigned t = 0; t < n; ++t) threads_.emplace_back([this] { run(); });
  }

  void run() {
    t_pool_worker = true;
    std::unique_lock lock(mutex_);
    while (true) {
      waiting_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      Job& job = *jobs_.front();
      if (--job.helpers_wanted == 0) jobs_.pop_front();
      {
        std::lock_guard held(job.mutex);
        ++job.helping;
      }
      lock.unlock();
      job.work_on();
      {
        std::lock_guard held(job.mutex);
        --job.helping;
        job.changed.notify_all();
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable waiting_;
  std::deque<Job*> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

unsigned thread_count(unsigned threads) {
  if (threads != 0) return threads;
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
  return std::max(1u, std::thread::hardware_concurrency());
}

void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t k)>& work,
                  const std::function<void(std::size_t done)>& progress) {
  if (count == 0) {
    if (progress) progress(0);
    return;
  }
  // Outside the pool, a caller with progress to show only waits and shows it.
  const bool caller_works = !progress || t_pool_worker;
  const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(thread_count(threads), count));
  Job job;
  job.count = count;
  job.work = &work;
  const unsigned helpers = caller_works ? wanted - 1 : std::max(1u, wanted);
  Pool* pool = helpers > 0 ? &Pool::shared() : nullptr;
  job.helpers_wanted = pool ? std::min(helpers, pool->size()) : 0;
  if (pool) pool->offer(job);
  std::size_t shown = 0;
  if (caller_works) {
    std::function<void(std::size_t)> each;
    if (progress) each = [&](std::size_t done) { progress(shown = done); };
    job.work_on(each);
  }
  {
    std::unique_lock lock(job.mutex);
    while (job.done != count) {
      job.changed.wait(lock, [&] { return job.done == count || (progress && job.done != shown); });
      if (!progress || job.done == shown) continue;
      shown = job.done;
      lock.unlock();
      progress(shown);
      lock.lock();
    }
  }
  // Every item is done: no helper takes the job up any more, and those
  // that hold it let it go.
  if (pool) pool->withdraw(job);
  {
    std::unique_lock lock(job.mutex);
    job.changed.wait(lock, [&] { return job.helping == 0; });
  }
  if (progress && shown != count) progress(count);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace voctest::base
