// Duties for daemon tests that look at start-up and shutdown only: every loop waits for the
// context to end without touching the miner, the restore hook does nothing, and the cleanup-only
// mode ends at once without error. The repair loop keeps the settings it was started with.
#pragma once

#include <mutex>
#include <optional>

#include "cmd/zelk-miner/core/duties.h"

namespace zelk::miner::testing {

class IdleDuties final : public Duties {
 public:
  void AutoClaimLoop(const Context& ctx, Miner&, const ClaimSettings&) override { ctx.Wait(); }
  void ProveLoop(const Context& ctx, Miner&, Duration) override { ctx.Wait(); }
  void DeleteLoop(const Context& ctx, Miner&, Duration) override { ctx.Wait(); }
  void RepairLoop(const Context& ctx, Miner&, const RepairSettings& s) override {
    {
      std::lock_guard lock(mu_);
      repair_ = s;
    }
    ctx.Wait();
  }
  void AnnounceLoop(const Context& ctx, Miner&) override { ctx.Wait(); }
  void AnnounceAfterReconnect(const Context&, Miner&) override {}
  core::Status RunCleanupOnly(const Context&, Miner&, Duration) override { return {}; }

  // The repair loop's settings once it has started.
  std::optional<RepairSettings> Repair() {
    std::lock_guard lock(mu_);
    return repair_;
  }

 private:
  std::mutex mu_;
  std::optional<RepairSettings> repair_;
};

}  // namespace zelk::miner::testing
