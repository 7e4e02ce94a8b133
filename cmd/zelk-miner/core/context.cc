#include "cmd/zelk-miner/core/context.h"

#include <utility>
#include <vector>
#include "platform/core/mutex.h"

namespace zelk::miner {

void Context::Cancel() {
  std::map<uint64_t, std::function<void()>> run;
  {
    // Everything of this context that the end touches is touched under the lock: a waiter
    // that sees the end may destroy the context at once (a daemon's main returns once its
    // context ends), so nothing of it may be used after the lock is let go. The callbacks
    // run from the copy taken here.
    core::MutexLock lock(mu_);
    if (done_) return;
    done_ = true;
    run.swap(callbacks_);
    token_.Cancel();
    cv_.notify_all();
  }
  for (auto& [id, fn] : run) fn();
}

bool Context::Done() const {
  core::MutexLock lock(mu_);
  return done_;
}

bool Context::WaitFor(std::chrono::nanoseconds d) const {
  core::MutexLock lock(mu_);
  return cv_.wait_for(lock.native(), d, [this]() REQUIRES(mu_) { return done_; });
}

void Context::Wait() const {
  core::MutexLock lock(mu_);
  cv_.wait(lock.native(), [this]() REQUIRES(mu_) { return done_; });
}

core::Error Context::CanceledError() {
  return http::CanceledError();
}

uint64_t Context::OnCancel(std::function<void()> fn) {
  {
    core::MutexLock lock(mu_);
    if (!done_) {
      const uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::RemoveOnCancel(uint64_t id) {
  core::MutexLock lock(mu_);
  callbacks_.erase(id);
}

}  // namespace zelk::miner
