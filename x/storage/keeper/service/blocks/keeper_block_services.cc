/*
 * Answers the block services port by forwarding each step to the namespace function of the same
 * name, with the held keeper k_ first and the caller's context and arguments unchanged. Nothing is
 * checked, scheduled or remembered here: the order of the steps is the caller's, and whether a
 * step is due is decided inside the operation. Operations that already yield a plain status are
 * returned as they are; the others pass through core::StatusOf, which gives the status the port
 * declares and keeps the operation's error.
 */
#include "x/storage/keeper/service/blocks/keeper_block_services.h"

#include <string>

#include "platform/core/status_of.h"
#include "x/storage/keeper/assurance/challenges/challenge_gen.h"
#include "x/storage/keeper/assurance/challenges/challenge_retention.h"
#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/assurance/expiry/challenge_expiry.h"
#include "x/storage/keeper/assurance/probes/probe_gen.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/money/economics/epoch_state.h"
#include "x/storage/keeper/money/economics/solvency.h"
#include "x/storage/keeper/money/economics/tokenomics_genesis.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"
#include "x/storage/keeper/money/economics/vesting_sweep.h"
#include "x/storage/keeper/money/emission/emission_ramp.h"
#include "x/storage/keeper/money/emission/emission_release.h"
#include "x/storage/keeper/money/emission/epoch_clock.h"

namespace zelk::storage::keeper {

core::Status KeeperBlockServices::RebuildVestingLiability(chain::Context& ctx) {
  // The keeper:: prefix is needed here and below: unqualified, the name would find this member,
  // which hides the namespace function, and the call with k_ would not compile. The accessor
  // keeper() does not interfere, since a name before :: is looked up only among namespaces, types
  // and templates.
  return core::StatusOf(keeper::RebuildVestingLiability(k_, ctx));
}

core::Status KeeperBlockServices::InitTokenomics(chain::Context& ctx, const Tokenomics& t) {
  return keeper::InitTokenomics(k_, ctx, t);
}

core::Status KeeperBlockServices::RequireVestingLiability(chain::Context& ctx) {
  // A missing aggregate comes back as an error and is not created on the way, so it has to be set
  // up beforehand.
  return core::StatusOf(keeper::RequireVestingLiability(k_, ctx));
}

core::Status KeeperBlockServices::SweepVestingBuckets(chain::Context& ctx, int64_t now,
                                                      uint32_t vesting_days, uint32_t limit) {
  // vesting_days and limit are both uint32_t, so swapping them would still compile.
  return core::StatusOf(keeper::SweepVestingBuckets(k_, ctx, now, vesting_days, limit));
}

core::Status KeeperBlockServices::EnsureEpochState(chain::Context& ctx, int64_t now) {
  return core::StatusOf(keeper::EnsureEpochState(k_, ctx, now));
}

core::Status KeeperBlockServices::ExpireOverdueChallenges(chain::Context& ctx, int64_t now) {
  return keeper::ExpireOverdueChallenges(k_, ctx, now);
}

core::Status KeeperBlockServices::SweepRepairTasks(chain::Context& ctx, int64_t now,
                                                   uint32_t limit) {
  return core::StatusOf(keeper::SweepRepairTasks(k_, ctx, now, limit));
}

core::Status KeeperBlockServices::SweepDeleteTasks(chain::Context& ctx, int64_t now,
                                                   uint32_t limit) {
  return core::StatusOf(keeper::SweepDeleteTasks(k_, ctx, now, limit));
}

core::Status KeeperBlockServices::SweepRetainedTasks(chain::Context& ctx, int64_t now,
                                                     uint32_t limit) {
  return core::StatusOf(keeper::SweepRetainedTasks(k_, ctx, now, limit));
}

core::Status KeeperBlockServices::SweepRetainedChallenges(chain::Context& ctx, int64_t now,
                                                          uint32_t limit) {
  return core::StatusOf(keeper::SweepRetainedChallenges(k_, ctx, now, limit));
}

core::Status KeeperBlockServices::RecordNetworkCapacityDayStrict(chain::Context& ctx) {
  return keeper::RecordNetworkCapacityDayStrict(k_, ctx);
}

core::Status KeeperBlockServices::ReleasePerBlock(chain::Context& ctx) {
  return keeper::ReleasePerBlock(k_, ctx);
}

core::Status KeeperBlockServices::ProcessEpochBlock(chain::Context& ctx, int64_t now) {
  return core::StatusOf(keeper::ProcessEpochBlock(k_, ctx, now));
}

core::Status KeeperBlockServices::ProcessStorageChallengeBlock(chain::Context& ctx) {
  // A keeper without the economics adapter gets an error here even while no epoch is open.
  return core::StatusOf(keeper::ProcessStorageChallengeBlock(k_, ctx));
}

core::Status KeeperBlockServices::ProcessRetrievalProbeBlock(chain::Context& ctx) {
  return core::StatusOf(keeper::ProcessRetrievalProbeBlock(k_, ctx));
}

core::Status KeeperBlockServices::CheckSolvencyIfDue(chain::Context& ctx) {
  // The height is taken from ctx: 500 and 1000 are checked, 499 and 501 return success at once.
  return keeper::CheckSolvencyIfDue(k_, ctx);
}

}  // namespace zelk::storage::keeper
