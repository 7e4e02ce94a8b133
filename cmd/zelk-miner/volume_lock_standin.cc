/*
 * Implements the lock interface without taking a lock or looking at the directory. Both acquire
 * calls succeed with a null pointer, so a caller must test the pointer as well as the result
 * before using it.
 */
#include "cmd/zelk-miner/volume_lock.h"

namespace zelk::miner {
namespace {

class VolumeLocksStandIn final : public VolumeLocks {
 public:
  std::string NetworkVolumeWarning(const std::string&) override { return ""; }
  core::Result<std::unique_ptr<VolumeLock>> AcquireVolumeLock(const std::string&,
                                                              const std::string&) override {
    return std::unique_ptr<VolumeLock>();
  }
  core::Result<std::unique_ptr<VolumeLock>> AcquireMachineVolumeLock(
      const std::string&, const std::string&, const std::string&) override {
    return std::unique_ptr<VolumeLock>();
  }
  void RefreshVolumeLocksLoop(const Context& ctx, VolumeLock*, VolumeLock*, Duration) override {
    // Blocks instead of returning at once, since callers expect the loop to last as long as the
    // context.
    ctx.Wait();
  }
};

}  // namespace

std::unique_ptr<VolumeLocks> NewVolumeLocksStandIn() {
  return std::make_unique<VolumeLocksStandIn>();
}

}  // namespace zelk::miner
