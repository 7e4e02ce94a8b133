#include "cmd/zelk-miner/sidecar/client_watch.h"
#include "platform/core/mutex.h"

namespace zelk::miner::sidecar {

ClientWatch::ClientWatch(const http::ServerRequest& request, http::CancelToken token,
                         std::chrono::milliseconds every) {
  thread_ = std::thread([this, &request, token = std::move(token), every] {
    core::MutexLock lock(mu_);
    while (!stop_ && !token.Done()) {
      if (request.ClientGone()) {
        token.Cancel();
        return;
      }
      cv_.wait_for(lock.native(), every, [this]() REQUIRES(mu_) { return stop_; });
    }
  });
}

ClientWatch::~ClientWatch() {
  {
    core::MutexLock lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

}  // namespace zelk::miner::sidecar
