// A counting semaphore over a fixed number of slots, which bounds the requests that hold one
// at a time: the upload routes take a slot without waiting, the chain lookups wait a little.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/http/cancel_token.h"
#include "platform/core/mutex.h"

namespace zelk::miner {

class Slots {
 public:
  // `slots` free slots; Acquire waits at most `wait` for one.
  explicit Slots(int slots, std::chrono::milliseconds wait = std::chrono::milliseconds(0))
      : free_(slots), wait_(wait) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // Takes a free slot, never waiting; false when none is free.
  bool TryAcquire();
  // Takes a slot, waiting for one at most the wait given at construction; false when none came
  // free by then or `cancel` ended (the wait is short, so an end meanwhile is only seen at its
  // end).
  bool Acquire(const http::CancelToken& cancel);
  void Release();

 private:
  core::Mutex mu_;
  std::condition_variable cv_;
  int free_ GUARDED_BY(mu_);
  const std::chrono::milliseconds wait_;
};

// Gives a slot taken from `slots` back on every way out of its scope.
class SlotHold {
 public:
  explicit SlotHold(Slots& slots) : slots_(slots) {}
  ~SlotHold() { slots_.Release(); }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

 private:
  Slots& slots_;
};

}  // namespace zelk::miner
