// Seam: the upload, chunk-resume, receipt-batch and shard routes of the HTTP service, and the
// shard network's side of the same intake. The shard store's intake (intake_routes.h) is the
// one implementation; the seam keeps the HTTP service and the shard network apart from it.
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
  // `miner` on first use, before or after Register.
  virtual P2PIntake& P2P(Miner& miner) = 0;
};

}  // namespace zelk::miner
