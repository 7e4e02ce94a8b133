// Back-off and retry: the delays between attempts of an operation that may fail for a while
// (a node down, a port still taken, a gateway busy), how many attempts and how long in all,
// and the wait itself, which the caller supplies so that a cancellation ends it and tests can
// record the waits instead of sleeping.
//
// A Retrier counts one loop's attempts. After each failed attempt that may be retried the
// caller asks Next(), which either waits the next delay and lets the loop go on, or says why
// the loop ends: the attempts are used up, the next wait would end past the time budget, or
// the wait itself failed (a cancellation). Which errors are worth another attempt is the
// caller's decision; Run() is the plain loop for callers with nothing else to do between
// attempts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/core/error.h"

namespace zelk::core {

// The delay after the n-th failed attempt (n >= 1), before any jitter.
struct Backoff {
  enum class Growth {
    kDoubling,  // initial × 2^(n-1)
    kLinear,    // initial × n
  };
  std::chrono::nanoseconds initial{0};
  Growth growth = Growth::kDoubling;
  // No delay is longer; `initial` above it gives `cap`.
  std::chrono::nanoseconds cap = std::chrono::nanoseconds::max();

  std::chrono::nanoseconds Delay(int64_t n) const;
};

struct RetryPolicy {
  Backoff backoff;
  // Attempts in all, the first one included; 0: no limit.
  int64_t max_attempts = 0;
  // Measured from the Retrier's construction: a wait that would end later than this is not
  // begun. 0 or less: no limit.
  std::chrono::nanoseconds budget{0};
};

// What a retry loop runs on. `sleep` must be set; the others have defaults.
struct RetryEnv {
  // Waits the delay; an error (the caller's cancellation) ends the loop and is handed back.
  std::function<Status(std::chrono::nanoseconds)> sleep = nullptr;
  // The clock of the budget.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // Scales a delay (a random spread, say); the delay unchanged when unset.
  std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)> jitter = nullptr;
};

// The wait about to begin after a failed attempt, for the caller's log line.
struct RetryPause {
  int64_t failed = 0;                   // attempts made so far, all failed
  std::chrono::nanoseconds delay{0};    // Backoff::Delay(failed)
  std::chrono::nanoseconds jittered{0}; // what is waited
};
using RetryPauseFn = std::function<void(const Error& failure, const RetryPause&)>;

// Why Next() ended the loop.
enum class RetryEnd {
  kNone,      // it has not
  kAttempts,  // max_attempts were made
  kBudget,    // the next wait would end past the budget
  kWait,      // the wait failed
};

// Not shared between threads; one per loop.
class Retrier {
 public:
  // `on_pause`, when set, runs before every wait with the failure that led to it.
  Retrier(RetryPolicy policy, RetryEnv env, RetryPauseFn on_pause = nullptr);

  // Called after a failed attempt, with its error. Counts the attempt; then, unless the
  // attempts are used up (kAttempts), takes the next delay, jitters it, refuses a wait past
  // the budget (kBudget), runs `on_pause` and waits. Nothing when the next attempt may run;
  // else `failure` (kAttempts, kBudget) or the wait's error (kWait), and End() says which.
  [[nodiscard]] Status Next(const Error& failure);

  // Attempts made and counted by Next() so far.
  int64_t Failed() const { return failed_; }
  RetryEnd End() const { return end_; }

  // Runs `attempt` (returning a Result<T> or a Status) until it succeeds, fails with an error
  // `retryable` refuses (every error is retried when it is unset), or Next() ends the loop;
  // gives the success, that error, or Next()'s error.
  template <typename F>
  std::invoke_result_t<F&> Run(F&& attempt,
                               const std::function<bool(const Error&)>& retryable = nullptr) {
    while (true) {
      auto result = attempt();
      if (result) return result;
      if (retryable && !retryable(result.error())) return result;
      if (Status st = Next(result.error()); !st) return Fail(std::move(st).error());
    }
  }

 private:
  RetryPolicy policy_;
  RetryEnv env_;
  RetryPauseFn on_pause_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  int64_t failed_ = 0;
  RetryEnd end_ = RetryEnd::kNone;
};

}  // namespace zelk::core
