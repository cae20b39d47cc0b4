// Work split over a few threads, with results that do not depend on how many.
//
// parallel_ranges cuts [0, count) into contiguous ranges, one per worker, and
// runs f(begin, end, worker) on each; the caller's thread takes worker 0 and
// waits for the others before returning. Every item must be computed by the
// same arithmetic whichever worker takes it and write only its own outputs:
// then the result is the same for one worker or many. Workers should not
// allocate (give each its scratch before the call): a stop inside a worker
// still ends the process with its message, but the other workers run on
// until then.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace quor {

// The cores this process may run on (at least 1).
int available_cores();

template <class F>
void parallel_ranges(std::size_t count, int workers, F&& f) {
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)),
                                              std::max<std::size_t>(count, 1));
  if (n <= 1) {
    f(std::size_t{0}, count, 0);
    return;
  }
  auto begin_of = [&](std::size_t w) { return count * w / n; };
  std::vector<std::jthread> threads;
  threads.reserve(n - 1);
  for (std::size_t w = 1; w < n; ++w) {
    threads.emplace_back([&f, w, begin = begin_of(w), end = begin_of(w + 1)] {
      f(begin, end, static_cast<int>(w));
    });
  }
  f(begin_of(0), begin_of(1), 0);
}

}  // namespace quor
