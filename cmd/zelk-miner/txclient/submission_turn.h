#pragma once
// One transaction of the miner's account at a time, proofs first: a proof batch answers
// challenges with a deadline of seconds, so a waiting one takes the next turn before any waiting
// repair claim, deletion report or other transaction, each of which may hold its turn for a few
// seconds while its inclusion is confirmed. Waiters of the same kind go in no fixed order.

#include <condition_variable>
#include <mutex>
#include "platform/core/mutex.h"

namespace zelk::miner {

class SubmissionTurn {
 public:
  // Held until destroyed.
  class Held {
   public:
    explicit Held(SubmissionTurn& turn) : turn_(&turn) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { turn_->Release(); }

   private:
    SubmissionTurn* turn_;
  };

  // Waits for the turn; `urgent` waiters go before every other waiter.
  [[nodiscard]] Held Take(bool urgent) {
    core::MutexLock lock(mu_);
    ++waiting_;
    if (urgent) ++urgent_waiting_;
    cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return !busy_ && (urgent || urgent_waiting_ == 0); });
    if (urgent) --urgent_waiting_;
    --waiting_;
    busy_ = true;
    return Held(*this);
  }

  // The callers now waiting for the turn.
  int Waiting() {
    core::MutexLock lock(mu_);
    return waiting_;
  }

 private:
  void Release() {
    {
      core::MutexLock lock(mu_);
      busy_ = false;
    }
    cv_.notify_all();
  }

  core::Mutex mu_;
  std::condition_variable cv_;
  bool busy_ GUARDED_BY(mu_) = false;
  int waiting_ GUARDED_BY(mu_) = 0;
  int urgent_waiting_ GUARDED_BY(mu_) = 0;
};

}  // namespace zelk::miner
