/*
 * Counts free slots under a mutex, with a condition variable for callers willing to wait.
 */
#include "cmd/zelk-miner/intake/slots.h"
#include "platform/core/mutex.h"

namespace zelk::miner {

bool Slots::TryAcquire() {
  core::MutexLock lock(mu_);
  if (free_ <= 0) return false;
  --free_;
  return true;
}

bool Slots::Acquire(const http::CancelToken& cancel) {
  core::MutexLock lock(mu_);
  if (!cv_.wait_for(lock.native(), wait_, [&]() REQUIRES(mu_) { return free_ > 0 || cancel.Done(); })) return false;
  // Cancellation also ends the wait, perhaps with no slot free, so it is ruled out before the
  // count drops.
  if (cancel.Done()) return false;
  --free_;
  return true;
}

void Slots::Release() {
  {
    core::MutexLock lock(mu_);
    ++free_;
  }
  cv_.notify_one();
}

}  // namespace zelk::miner
