// Seam: the upload, chunk-resume, receipt-batch and shard routes of the HTTP service. The shard
// store's intake registers the real handlers; this build's stand-ins answer that the routes are
// not available.
#pragma once

#include <memory>

#include "platform/http/serve_mux.h"

namespace zelk::miner {

class Miner;
class P2PIntake;

class UploadRoutes {
 public:
  virtual ~UploadRoutes() = default;
  // Registers "POST /upload", "POST /sign-batch", "GET /upload/resume" and
  // "GET /shards/{name}" on `mux`, served over `miner`.
  virtual void Register(http::ServeMux& mux, Miner& miner) = 0;
  // The shard network's side of the same intake (slots, staging, checks, serve gate), made for
  // `miner` on first use, before or after Register; none when this build has no intake.
  virtual P2PIntake* P2P(Miner& miner) {
    (void)miner;
    return nullptr;
  }
};

// Each route answers 501 with {"error":"<route> is not available in this build"}.
std::unique_ptr<UploadRoutes> NewUploadRoutesStandIn();

}  // namespace zelk::miner
