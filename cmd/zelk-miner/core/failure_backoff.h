// The back-off of a loop that asks the chain node or the gateway at a period of its own: after a
// failed read or write it asks again only once a wait that grows with each further failure has
// passed, and a success ends the waits. A node that has fallen behind keeps working on what its
// callers gave up, so a network of miners asking again at their usual period would keep it
// behind; the waits are jittered so that miners that failed together do not ask again together.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "cmd/zelk-miner/core/reconnect.h"

namespace zelk::miner {

// The wait after the `failures`-th failed attempt in a row (1 or more): `first`, doubling with
// each further one, at most `most`; none for 0.
Duration BackedOff(Duration first, int failures, Duration most);

// Scales a wait (JitterDelay: by a factor in [0.8, 1.2)).
using JitterFn = std::function<Duration(Duration)>;

// One loop's failures in a row and the time its next attempt is due, on a clock of time points
// `TimePoint` (the caller reads its clock). Not shared between threads.
template <typename TimePoint = std::chrono::steady_clock::time_point>
class FailureBackOff {
 public:
  // Waits of `first` doubling up to `most`, each scaled by `jitter` (none: unscaled).
  FailureBackOff(Duration first, Duration most, JitterFn jitter = JitterDelay)
      : first_(first), most_(most), jitter_(std::move(jitter)) {}

  // Whether an attempt may go at `now`: none failed since the last success, or the wait after
  // the last failure has passed.
  bool Due(TimePoint now) const { return failures_ == 0 || now >= due_; }
  // An attempt failed at `now`: the next one is due after the next wait.
  void Failed(TimePoint now) {
    ++failures_;
    wait_ = BackedOff(first_, failures_, most_);
    if (jitter_) wait_ = jitter_(wait_);
    due_ = now + std::chrono::duration_cast<typename TimePoint::duration>(wait_);
  }
  // An attempt worked: the next is due at once.
  void Succeeded() {
    failures_ = 0;
    wait_ = Duration::zero();
  }
  // Failures since the last success.
  int Failures() const { return failures_; }
  // The wait after the last failure (jittered), counted from it; zero after a success.
  Duration Wait() const { return wait_; }
  // The wait before the pass after one that just ended, for a loop that sleeps between passes:
  // its `period`, or the back-off's wait when that is longer.
  Duration Pause(Duration period) const { return wait_ > period ? wait_ : period; }

 private:
  Duration first_, most_;
  JitterFn jitter_;
  int failures_ = 0;
  Duration wait_ = Duration::zero();
  TimePoint due_{};
};

}  // namespace zelk::miner
