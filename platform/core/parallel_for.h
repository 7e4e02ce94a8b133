// Data-parallel loops over the process's shared compute threads, for work that is pure
// computation over memory the caller owns (hashing a whole shard, for example). The calling
// thread takes part, so a loop always finishes, even when every shared thread is busy with other
// callers' loops or the process has no threads to spare.
#pragma once

#include <cstddef>
#include <functional>

namespace zelk::core {

// Runs body(i) once for every i in [0, count), on up to ComputeThreads() threads at once, and
// returns when all have run. Iterations must not depend on each other's order; body must not
// throw.
void ParallelFor(size_t count, const std::function<void(size_t)>& body);

// The number of threads a ParallelFor may use: the processors this process may run on (at
// least 1, at most 64).
size_t ComputeThreads();

// While it lives, loops that this thread starts use at most `threads` threads, itself included
// (1: the loop runs on this thread alone), for work that should not take every processor from
// the rest of the process. Scopes nest; the innermost holds.
class ScopedComputeLimit {
 public:
  explicit ScopedComputeLimit(size_t threads);
  ~ScopedComputeLimit();
  ScopedComputeLimit(const ScopedComputeLimit&) = delete;
  ScopedComputeLimit& operator=(const ScopedComputeLimit&) = delete;

 private:
  size_t previous_;
};

}  // namespace zelk::core
