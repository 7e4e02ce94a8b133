// A lock that many readers hold at once and one writer alone, where a writer that waits holds
// off the readers that come after it. The standard library's shared mutex on glibc lets a
// reader in whenever another reader holds it, so a steady stream of overlapping reads (the
// queries of hundreds of clients) could keep a writer (the next block) out for as long as it
// lasts. Here every taker passes one turnstile: a writer keeps it while it waits for the
// readers inside to leave, so the readers behind it wait for its turn to end.
//
// Meets the standard's SharedMutex requirements (std::unique_lock, std::shared_lock).
#pragma once

#include <mutex>
#include <shared_mutex>

namespace zelk::fakenet {

class WriterFirstMutex {
 public:
  WriterFirstMutex() = default;
  WriterFirstMutex(const WriterFirstMutex&) = delete;
  WriterFirstMutex& operator=(const WriterFirstMutex&) = delete;

  void lock() {
    std::lock_guard<std::mutex> turn(turn_);
    mu_.lock();
  }
  bool try_lock() {
    std::unique_lock<std::mutex> turn(turn_, std::try_to_lock);
    return turn.owns_lock() && mu_.try_lock();
  }
  void unlock() { mu_.unlock(); }
  void lock_shared() {
    std::lock_guard<std::mutex> turn(turn_);
    mu_.lock_shared();
  }
  // Fails while a writer holds the lock or waits for it.
  bool try_lock_shared() {
    std::unique_lock<std::mutex> turn(turn_, std::try_to_lock);
    return turn.owns_lock() && mu_.try_lock_shared();
  }
  void unlock_shared() { mu_.unlock_shared(); }

 private:
  std::mutex turn_;
  std::shared_mutex mu_;
};

}  // namespace zelk::fakenet
