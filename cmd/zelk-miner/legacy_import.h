// Seam: the import of shards that an older miner left in a data directory (-import).
#pragma once

#include <memory>
#include <string>

#include "platform/core/error.h"

namespace zelk::miner {

class Miner;

class LegacyImport {
 public:
  virtual ~LegacyImport() = default;
  virtual core::Status ImportLegacyBlocks(Miner& miner, const std::string& dir) = 0;
};

// Fails with "legacy import is not available in this build".
std::unique_ptr<LegacyImport> NewLegacyImportStandIn();

}  // namespace zelk::miner
