/*
 * Fills every duty with a placeholder: each loop logs one line and returns at once, without
 * waiting for the context to end or touching the miner, so a worker running it finishes straight
 * away. The announcement after a reconnect does nothing and logs nothing.
 */
#include <utility>

#include "cmd/zelk-miner/core/duties.h"

namespace zelk::miner {
namespace {

class DutiesStandIn final : public Duties {
 public:
  explicit DutiesStandIn(core::LogFn log) : log_(std::move(log)) {}
  void AutoClaimLoop(const Context&, Miner&, const ClaimSettings& s) override {
    log_(s.enabled ? "auto-claim: not available in this build"
                   : "auto-claim: disabled by -claim=false");
  }
  void ProveLoop(const Context&, Miner&, Duration) override {
    log_("proving: not available in this build");
  }
  void DeleteLoop(const Context&, Miner&, Duration) override {
    log_("deletion: not available in this build");
  }
  void RepairLoop(const Context&, Miner&, const RepairSettings&) override {
    log_("repair: not available in this build");
  }
  void AnnounceLoop(const Context&, Miner&) override {
    log_("provider announcement: not available in this build");
  }
  void AnnounceAfterReconnect(const Context&, Miner&) override {}
  // Unlike the loops, this mode can return a status, so the caller gets an error instead of a log
  // line.
  core::Status RunCleanupOnly(const Context&, Miner&, Duration) override {
    return core::Fail("the cleanup-only mode is not available in this build");
  }

 private:
  core::LogFn log_;
};

}  // namespace

std::unique_ptr<Duties> NewDutiesStandIn(core::LogFn log) {
  return std::make_unique<DutiesStandIn>(std::move(log));
}

}  // namespace zelk::miner
