/*
 * Moves the storage epoch forward by at most one step per call. ProcessEpochBlock runs Step in a
 * branched context; Step waits until the open epoch is due, drives its distribution over as many
 * calls as that takes, and then opens the successor. The stored distribution record is the memory
 * between calls: while it exists, Step goes straight to the payout and reservationEpochID points
 * new emission at the next epoch.
 */
#include "x/storage/keeper/money/emission/epoch_clock.h"

#include <limits>
#include <string>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_gen.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/epoch_state.h"
#include "x/storage/keeper/money/economics/release_sweep.h"
#include "x/storage/keeper/money/emission/epoch_distribution.h"
#include "x/storage/types/records/epoch_id.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// Closed is true only in the call that opens the successor; waiting for the interval, the
// challenge generation or the distribution is a normal result, not an error.
core::Result<EpochBlockResult> Step(const Keeper& k, chain::Context& ctx, int64_t now) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  const int64_t interval = p.EpochIntervalSeconds;
  if (interval <= 0) {
    return core::Fail("epoch clock: epoch interval must be positive, got " +
                      std::to_string(interval));
  }
  ASSIGN_OR_RETURN(EpochState open, EnsureEpochState(k, ctx, now));
  ASSIGN_OR_RETURN(Found<EpochDistribution> inflight, getEpochDistribution(k, ctx));
  std::string successor;
  // A distribution already under way skips the time and generation tests and keeps the successor
  // fixed in its record.
  if (inflight.found) {
    successor = inflight.value.NextEpochID;
  } else {
    const int64_t start = open.StartedAtUnix;
    // The overflow test stands before the sum, so start + interval is evaluated only when it fits.
    // With start 1,000 and interval 3,600 the epoch becomes due at 4,600; a block time before the
    // start also waits.
    if (now < start || start > std::numeric_limits<int64_t>::max() - interval ||
        now < start + interval) {
      return EpochBlockResult{false, core::BigInt(0)};
    }
    ASSIGN_OR_RETURN(Found<ChallengeGenState> gen, getChallengeGenState(k, ctx));
    if (!gen.found) return EpochBlockResult{false, core::BigInt(0)};
    // A cursor of another epoch says nothing about the open one, so closing on its phase would be
    // wrong and the step fails instead.
    if (gen.value.EpochIndex != open.Index) {
      return core::Fail("epoch clock: challenge cursor epoch " +
                        std::to_string(gen.value.EpochIndex) + " does not match open epoch " +
                        std::to_string(open.Index));
    }
    if (gen.value.Phase != kGenPhaseTerminal) return EpochBlockResult{false, core::BigInt(0)};
  }
  ASSIGN_OR_RETURN(EpochDistributionStep run, runEpochDistribution(k, ctx, open.EpochID));
  if (!run.done) return EpochBlockResult{false, run.distributed};
  // Reached only in the sealing call, so deferred fees are released once per closed epoch, before
  // the successor is stored.
  ASSIGN_OR_RETURN(core::BigInt fees, ReleaseDeferredMinerFees(k, ctx, now));
  (void)fees;
  if (successor.empty()) {
    ASSIGN_OR_RETURN(successor, NextEpochID(open.EpochID));
  }
  ASSIGN_OR_RETURN(uint64_t n, checkedSuccessor(open, successor));
  // The new epoch starts at the block time, not at the old due time: one due at 4,600 but closed
  // at 4,650 makes the next due at 8,250.
  RETURN_IF_ERROR(SetEpochState(k, ctx, EpochState{2, successor, n, now}));
  {
    // Left in place, the old cursor would fail the epoch index comparison above when the new epoch
    // comes due.
    auto store = k.store(ctx);
    RETURN_IF_ERROR(store.Delete(ChallengeGenStateKey()));
  }
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_epoch", {}}
                              .Add("epoch_id", successor)
                              .Add("closed_epoch", open.EpochID)
                              .Add("closed_distributed_wei", run.distributed.str()));
  return EpochBlockResult{true, run.distributed};
}

}  // namespace

core::Result<uint64_t> checkedSuccessor(const EpochState& open, std::string_view successor) {
  ASSIGN_OR_RETURN(uint64_t n, ParseEpochID(successor));
  // The maximum is excluded first because adding 1 to it would wrap to 0 and let epoch 0 pass as a
  // successor.
  if (open.Index == std::numeric_limits<uint64_t>::max() || n != open.Index + 1) {
    return core::Fail(Errorf("epoch clock: successor %q is not the checked successor of %q",
                             {successor, open.EpochID}));
  }
  return n;
}

// While a distribution is in flight the budget record already belongs to the successor, so
// emission must follow it there. Both records are read before the choice, so an unreadable open
// epoch fails the call even when the distribution alone would decide.
core::Result<std::string> reservationEpochID(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(Found<EpochDistribution> d, getEpochDistribution(k, ctx));
  ASSIGN_OR_RETURN(Found<EpochState> open, GetEpochState(k, ctx));
  if (d.found) return d.value.NextEpochID;
  if (open.found) return open.value.EpochID;
  return EpochIDText(1);
}

core::Result<EpochBlockResult> ProcessEpochBlock(const Keeper& k, chain::Context& ctx,
                                                 int64_t now) {
  // Covers the distribution step, the fee release and the epoch change together, so a failure in a
  // late part also discards the payout progress of this call.
  auto branch = k.cacheContext(ctx);
  ASSIGN_OR_RETURN(EpochBlockResult r, Step(k, branch->Ctx(), now));
  branch->Write();
  return r;
}

}  // namespace zelk::storage::keeper
