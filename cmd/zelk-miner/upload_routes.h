// Seam: the upload, chunk-resume, receipt-batch and shard routes of the HTTP service. The shard
// store's intake registers the real handlers; this build's stand-ins answer that the routes are
// not available.
#pragma once

#include <memory>

#include "platform/http/serve_mux.h"

namespace zelk::miner {

class Miner;

class UploadRoutes {
 public:
  virtual ~UploadRoutes() = default;
  // Registers "POST /upload", "POST /sign-batch", "GET /upload/resume" and
  // "GET /shards/{name}" on `mux`, served over `miner`.
  virtual void Register(http::ServeMux& mux, Miner& miner) = 0;
};

// Each route answers 501 with {"error":"<route> is not available in this build"}.
std::unique_ptr<UploadRoutes> NewUploadRoutesStandIn();

}  // namespace zelk::miner
