/*
 * Keeps each token's state in a node that points to its parent's, and answers by walking from the
 * token up to the root. Cancel marks one node only; descendants find the mark on their next walk,
 * so no list of children is kept.
 */
#include "platform/http/cancel_token.h"

#include <atomic>

namespace zelk::http {

struct CancelToken::State {
  // Shared ownership keeps the ancestors' states alive after their own tokens are gone.
  std::shared_ptr<const State> parent;
  std::optional<Clock::time_point> deadline;
  std::atomic<bool> cancelled{false};
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken CancelToken::WithDeadline(Clock::time_point deadline) const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->deadline = deadline;
  return CancelToken(std::move(child));
}

CancelToken CancelToken::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

CancelToken CancelToken::Child() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  return CancelToken(std::move(child));
}

void CancelToken::Cancel() const { state_->cancelled.store(true, std::memory_order_release); }

std::optional<core::Error> CancelToken::Err() const {
  // An ancestor's end is this token's end; the nearest ended ancestor gives the reason, as
  // Go's contexts report the cause of whichever ended first in practice.
  auto now = Clock::now();
  // The token itself is checked before its parent: a child past its deadline reports that even if
  // its parent was cancelled earlier.
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->cancelled.load(std::memory_order_acquire)) return CanceledError();
    if (s->deadline && now >= *s->deadline) return DeadlineExceededError();
  }
  return std::nullopt;
}

std::optional<CancelToken::Clock::time_point> CancelToken::Deadline() const {
  std::optional<Clock::time_point> out;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    // A child's deadline may be later than its parent's: with 10s on the child and 5s on the
    // parent, the parent's is returned.
    if (s->deadline && (!out || *s->deadline < *out)) out = s->deadline;
  }
  return out;
}

core::Error CanceledError() { return core::Error::OfKind(kCanceled, "context canceled"); }
core::Error DeadlineExceededError() {
  return core::Error::OfKind(kDeadlineExceeded, "context deadline exceeded");
}

}  // namespace zelk::http
