/*
 * Computes capped back-off delays and decides after each failure whether a loop waits and goes on
 * or ends.
 */
#include "platform/core/retry.h"

#include <algorithm>

namespace zelk::core {

using std::chrono::nanoseconds;

nanoseconds Backoff::Delay(int64_t n) const {
  if (initial >= cap) return cap;
  if (n <= 1 || initial <= nanoseconds::zero()) return initial;
  if (growth == Growth::kLinear) {
    // initial × n, saturating at the cap.
    if (n > cap.count() / initial.count()) return cap;
    // Here n is at most cap / initial, so the product cannot overflow.
    return std::min(initial * n, cap);
  }
  nanoseconds d = initial;
  // Comparing with half the cap before doubling avoids overflow: initial 3 and cap 10 give 3, 6,
  // 10, since 6 > 5.
  for (int64_t i = 1; i < n && d < cap; ++i) d = d > cap / 2 ? cap : d * 2;
  return d;
}

Retrier::Retrier(RetryPolicy policy, RetryEnv env, RetryPauseFn on_pause)
    : policy_(policy), env_(std::move(env)), on_pause_(std::move(on_pause)) {
  if (policy_.budget > nanoseconds::zero()) {
    deadline_ = env_.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 policy_.budget);
  }
}

Status Retrier::Next(const Error& failure) {
  ++failed_;
  // Checked before any wait: with max_attempts 3, the third failure ends the loop after two waits.
  if (policy_.max_attempts > 0 && failed_ >= policy_.max_attempts) {
    end_ = RetryEnd::kAttempts;
    return Fail(failure);
  }
  RetryPause pause;
  pause.failed = failed_;
  pause.delay = policy_.backoff.Delay(failed_);
  pause.jittered = env_.jitter ? env_.jitter(pause.delay) : pause.delay;
  // A wait ending exactly at the deadline is still allowed.
  if (deadline_ &&
      env_.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       pause.jittered) > *deadline_) {
    end_ = RetryEnd::kBudget;
    return Fail(failure);
  }
  if (on_pause_) on_pause_(failure, pause);
  if (Status st = env_.sleep(pause.jittered); !st) {
    end_ = RetryEnd::kWait;
    return st;
  }
  return {};
}

}  // namespace zelk::core
