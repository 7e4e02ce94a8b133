// Seam: the import of shards that an older miner left in a data directory (-import).
#pragma once

#include <memory>
#include <string>

#include "cmd/zelk-miner/core/context.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"

namespace zelk::miner {

class Miner;

class LegacyImport {
 public:
  virtual ~LegacyImport() = default;
  // Copies the blocks of `dir`/blocks into the miner's shard store; stops when the context
  // ends.
  virtual core::Status ImportLegacyBlocks(const Context& ctx, Miner& miner,
                                          const std::string& dir) = 0;
};

// The shard store's import (store/legacy_blocks.h), logging through `log`.
std::unique_ptr<LegacyImport> NewLegacyImport(core::LogFn log);

}  // namespace zelk::miner
