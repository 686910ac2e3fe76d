#pragma once

#include <cstddef>
#include <functional>

namespace voctest::base {

// Runs work(k) for k = 0..count-1 over up to `threads` threads (0: every
// core), each k at most once. The threads are one pool for the whole
// process, started once: a call from inside work, or from a thread of
// another pool such as the panel's connections, starts no thread; without
// progress to show, or inside the pool, the caller works too. `progress`
// (may be empty) is called on the calling thread with the number done.
//
// When work throws, no further k is started, and once the ones under way
// are done the first exception is thrown again here, in the caller.
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t k)>& work,
                  const std::function<void(std::size_t done)>& progress = {});

// The threads that `threads` means: itself, or for 0 the cores this process
// may run on (which a container or taskset may limit). The one count of
// cores of the tool and the panel.
unsigned thread_count(unsigned threads);

}  // namespace voctest::base
