#include "cmd/zelk-miner/intake/slots.h"

namespace zelk::miner {

bool Slots::TryAcquire() {
  std::lock_guard lock(mu_);
  if (free_ <= 0) return false;
  --free_;
  return true;
}

bool Slots::Acquire(const http::CancelToken& cancel) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, wait_, [&] { return free_ > 0 || cancel.Done(); })) return false;
  if (cancel.Done()) return false;
  --free_;
  return true;
}

void Slots::Release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  cv_.notify_one();
}

}  // namespace zelk::miner
