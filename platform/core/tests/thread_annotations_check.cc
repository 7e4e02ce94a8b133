// Compiled by clang with -Wthread-safety (never linked): the locking annotations must let sound
// locking through and stop a guarded member used without its lock (with ZELK_BREAK_LOCKING, the
// build must fail with clang's own words for it).
#include <condition_variable>

#include "platform/core/mutex.h"

namespace zelk::core {

class Counter {
 public:
  void Add() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    AddLocked();
    cv_.notify_all();
  }
  int WaitAbove(int floor) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return count_ > floor; });
    return count_;
  }
  int Peek() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    const int seen = count_;
    lock.Unlock();
    lock.Lock();
    return seen + count_;
  }
#ifdef ZELK_BREAK_LOCKING
  int Racy() { return count_; }
#endif

 private:
  void AddLocked() REQUIRES(mu_) { ++count_; }

  Mutex mu_;
  std::condition_variable cv_;
  int count_ GUARDED_BY(mu_) = 0;
};

}  // namespace zelk::core
