// CancelToken: the end of a piece of work, signalled from another thread, in the manner of Go's
// context. A token ends when someone calls Cancel() on it (or on a token it was derived from) or
// when its deadline passes; from then on Err() reports why, with Go's texts "context canceled"
// and "context deadline exceeded".
//
// Tokens are cheap handles: copies share one state, so a copy handed to a worker sees a
// Cancel() made through any other copy. All members are safe to call from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/core/error.h"

namespace zelk::http {

// The identities of the two ends of a token.
inline constexpr core::ErrorKind kCanceled{"http.context", 1};
inline constexpr core::ErrorKind kDeadlineExceeded{"http.context", 2};

class CancelToken {
 public:
  using Clock = std::chrono::steady_clock;

  // A token that never ends by itself but can be cancelled (Go's context.WithCancel of the
  // background context).
  CancelToken();

  // A token that ends with this one, or when Cancel() is called on it, or at `deadline`,
  // whichever is first (Go's context.WithDeadline). Cancelling the child leaves this one alone.
  CancelToken WithDeadline(Clock::time_point deadline) const;
  CancelToken WithTimeout(Clock::duration timeout) const;
  // A child without a deadline of its own (Go's context.WithCancel).
  CancelToken Child() const;

  // Ends the token and every token derived from it. Further calls do nothing.
  void Cancel() const;

  // Nothing while the token is live; kCanceled or kDeadlineExceeded once it has ended.
  std::optional<core::Error> Err() const;
  bool Done() const { return Err().has_value(); }

  // The earliest deadline of this token and its ancestors, if any.
  std::optional<Clock::time_point> Deadline() const;

 private:
  struct State;
  explicit CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The errors a token reports.
core::Error CanceledError();
core::Error DeadlineExceededError();

}  // namespace zelk::http
