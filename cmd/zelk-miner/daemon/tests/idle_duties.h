// Duties for daemon tests that look at start-up and shutdown only: every loop waits for the
// context to end without touching the miner, the restore hook does nothing, and the cleanup-only
// mode ends at once without error.
#pragma once

#include "cmd/zelk-miner/core/duties.h"

namespace zelk::miner::testing {

class IdleDuties final : public Duties {
 public:
  void AutoClaimLoop(const Context& ctx, Miner&, const ClaimSettings&) override { ctx.Wait(); }
  void ProveLoop(const Context& ctx, Miner&, Duration) override { ctx.Wait(); }
  void DeleteLoop(const Context& ctx, Miner&, Duration) override { ctx.Wait(); }
  void RepairLoop(const Context& ctx, Miner&, const RepairSettings&) override { ctx.Wait(); }
  void AnnounceLoop(const Context& ctx, Miner&) override { ctx.Wait(); }
  void AnnounceAfterReconnect(const Context&, Miner&) override {}
  core::Status RunCleanupOnly(const Context&, Miner&, Duration) override { return {}; }
};

}  // namespace zelk::miner::testing
