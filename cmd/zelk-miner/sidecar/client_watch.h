// Ends a token when the HTTP client of a request goes away, so that an upload nobody waits for
// stops instead of pushing the shard on until its deadline. A thread looks at the request's
// ClientGone every `every` while the watch lives; the destructor stops and joins it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/http/cancel_token.h"
#include "platform/http/server_request.h"
#include "platform/core/mutex.h"

namespace zelk::miner::sidecar {

class ClientWatch {
 public:
  // `request` outlives the watch; `token` is cancelled when its client is gone.
  ClientWatch(const http::ServerRequest& request, http::CancelToken token,
              std::chrono::milliseconds every = std::chrono::milliseconds(100));
  ~ClientWatch();
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;

 private:
  core::Mutex mu_;
  std::condition_variable cv_;
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace zelk::miner::sidecar
