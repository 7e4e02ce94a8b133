// Seam: removal of the partial shard files that an interrupted upload leaves in the shard
// directory, once at start-up and then periodically (store/partial_files.h does the work).
#pragma once

#include <memory>
#include <string>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"

namespace zelk::miner {

class PartialCleanup {
 public:
  virtual ~PartialCleanup() = default;
  // Removes every partial shard file under `shard_dir`; gives how many it removed.
  virtual core::Result<int> CleanupPartialShards(const std::string& shard_dir) = 0;
  // Every `interval` (the first after one interval) removes partial files older than
  // `max_age`, until the context ends.
  virtual void CleanupPartialsLoop(const Context& ctx, const std::string& shard_dir,
                                   Duration max_age, Duration interval) = 0;
};

// The shard store's clean-up. Each periodic pass logs "stale partial cleanup: %v" on an error,
// else "removed %d stale partial shard file(s)" when it removed any.
std::unique_ptr<PartialCleanup> NewPartialCleanup(core::LogFn log);

}  // namespace zelk::miner
