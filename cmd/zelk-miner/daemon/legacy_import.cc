/*
 * Adapts the shard store's import function to the LegacyImport seam, handing it the context's
 * token, the miner's store and the local file system.
 */
#include "cmd/zelk-miner/daemon/legacy_import.h"

#include <utility>

#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/store/legacy_blocks.h"
#include "platform/os/file_system.h"

namespace zelk::miner {
namespace {

class StoreLegacyImport final : public LegacyImport {
 public:
  explicit StoreLegacyImport(core::LogFn log) : log_(std::move(log)) {}
  core::Status ImportLegacyBlocks(const Context& ctx, Miner& miner,
                                  const std::string& dir) override {
    // The namespace qualifier is needed: the bare name would find this member function instead of
    // the free one.
    return miner::ImportLegacyBlocks(ctx.Token(), miner.Store(), os::LocalFileSystem(), dir,
                                     log_);
  }

 private:
  core::LogFn log_;
};

}  // namespace

std::unique_ptr<LegacyImport> NewLegacyImport(core::LogFn log) {
  return std::make_unique<StoreLegacyImport>(std::move(log));
}

}  // namespace zelk::miner
