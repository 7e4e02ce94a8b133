// The miner's HTTP service: the route table behind the service headers, served on one listen
// address until shut down.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cmd/zelk-miner/info_routes.h"
#include "cmd/zelk-miner/miner.h"
#include "platform/core/error.h"

namespace zelk::miner {

class UploadService {
 public:
  virtual ~UploadService() = default;
  // Builds the server and serves until Shutdown: success after a shutdown, the error for any
  // other end (an address in use, say). Callable again after a failure.
  virtual core::Status ListenAndServe(const std::string& addr) = 0;
  // Stops accepting, closes idle connections and waits for active requests until `deadline`;
  // succeeds at once when no server runs.
  virtual core::Status Shutdown(std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace zelk::miner
