// The upload, resume, batch signing and shard routes of the HTTP service over the shard store:
//   POST /upload           a whole shard (201 and the receipt) or, with ?offset=, one chunk
//                          (202 {"received": n}; 201 and the receipt for the final one)
//   GET  /upload/resume    ?intent=&hash=: {"received": staged bytes} for the staging client
//   POST /sign-batch       co-signs a receipt batch of shards this miner stores
//   GET  /shards/{name}    the shard's bytes behind the serve gate, checked against the name
#pragma once

#include <memory>

#include "cmd/zelk-miner/intake/upload_authorizer.h"
#include "cmd/zelk-miner/service/upload_routes.h"

namespace zelk::miner {

// The routes with their shared state (replay cache, checks, staging, serve gate, slots),
// made when they are registered. `clock` serves the time windows and the serve gate.
std::unique_ptr<UploadRoutes> NewIntakeRoutes(WallClock clock = SystemWallClock());

}  // namespace zelk::miner
