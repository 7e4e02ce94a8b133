// A cancellable context: the daemon's one stop signal, which every worker, every start-up call
// that can wait and every retry is given. Once cancelled it stays cancelled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "platform/core/error.h"
#include "platform/http/cancel_token.h"
#include "platform/core/mutex.h"

namespace zelk::miner {

class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Ends the context (and its token) and runs the cancel callbacks once, on the calling thread.
  // A thread that sees the end (Done, WaitFor, Wait) may destroy the context meanwhile: the
  // callbacks must not use it.
  void Cancel();
  bool Done() const;
  // Waits until the context ends or `d` passes; true when the context ended.
  bool WaitFor(std::chrono::nanoseconds d) const;
  // Waits until the context ends.
  void Wait() const;
  // "context canceled", of kind http::kCanceled.
  static core::Error CanceledError();
  // The token that HTTP calls made under this context take; it ends with the context.
  const http::CancelToken& Token() const { return token_; }

  // Runs `fn` when the context is cancelled (at once when it already is) until the returned
  // id is passed to RemoveOnCancel. `fn` must not call back into this context's callback list.
  uint64_t OnCancel(std::function<void()> fn);
  void RemoveOnCancel(uint64_t id);

 private:
  http::CancelToken token_;
  mutable core::Mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ GUARDED_BY(mu_) = false;
  uint64_t next_id_ GUARDED_BY(mu_) = 1;
  std::map<uint64_t, std::function<void()>> callbacks_ GUARDED_BY(mu_);
};

}  // namespace zelk::miner
