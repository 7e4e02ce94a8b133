// The stop request of one run of a download: set once by a pause or cancel, watched by the run
// and each of its chunk tasks. Setting it also ends the requests in flight (their cancel token)
// and wakes every wait. A resume gives the next run a signal of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include "platform/core/mutex.h"
#include "platform/http/cancel_token.h"

namespace zelk::desktop::downloads {

class StopSignal {
 public:
  void Stop() EXCLUDES(mu_) {
    {
      core::MutexLock lock(mu_);
      stopped_ = true;
    }
    token_.Cancel();
    cv_.notify_all();
  }
  bool Stopped() const EXCLUDES(mu_) {
    core::MutexLock lock(mu_);
    return stopped_;
  }
  // Waits up to `d`; true when the signal is (or becomes) set.
  bool WaitFor(std::chrono::milliseconds d) const EXCLUDES(mu_) {
    core::MutexLock lock(mu_);
    return cv_.wait_for(lock.native(), d, [&]() REQUIRES(mu_) { return stopped_; });
  }
  // Ends when the signal is set.
  const http::CancelToken& Token() const { return token_; }

 private:
  mutable core::Mutex mu_;
  mutable std::condition_variable cv_;
  bool stopped_ GUARDED_BY(mu_) = false;
  http::CancelToken token_;
};

}  // namespace zelk::desktop::downloads
