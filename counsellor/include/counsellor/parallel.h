#pragma once

#include <cstddef>
#include <functional>

// Runs work(k) for k = 0..count-1 over `threads` threads (0: every core),
// each k exactly once. `progress` (may be empty) is called on the calling
// thread, which sleeps until a worker finishes one, with the number done.
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t k)>& work,
                  const std::function<void(std::size_t done)>& progress = {});

// The threads that `threads` means: itself, or every core for 0.
unsigned thread_count(unsigned threads);
