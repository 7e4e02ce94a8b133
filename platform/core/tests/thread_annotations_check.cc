// Compiled by clang with -Wthread-safety (never linked): the locking annotations must let sound
// locking through and stop a guarded member used without its lock (with ZELK_BREAK_LOCKING, the
// build must fail with clang's own words for it), or written under a shared lock (with
// ZELK_BREAK_SHARED_LOCKING).
#include <condition_variable>
#include <string>
#include <utility>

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

class Board {
 public:
  void Set(std::string name) EXCLUDES(mu_) {
    ExclusiveLock lock(mu_);
    SetLocked(std::move(name));
  }
  std::string Get() const EXCLUDES(mu_) {
    SharedLock lock(mu_);
    return GetLocked();
  }
#ifdef ZELK_BREAK_SHARED_LOCKING
  void RacySet() {
    SharedLock lock(mu_);
    name_ = "x";
  }
#endif

 private:
  void SetLocked(std::string name) REQUIRES(mu_) { name_ = std::move(name); }
  std::string GetLocked() const REQUIRES_SHARED(mu_) { return name_; }

  mutable SharedMutex mu_;
  std::string name_ GUARDED_BY(mu_);
};

}  // namespace zelk::core
