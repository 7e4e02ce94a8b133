/*
 * Connects the block-level service interface to the keeper's own operations. A step either passes
 * k_ and the context to the free function of the same name, or returns an error naming itself, so
 * a caller cannot mistake a step that did nothing for one that succeeded. No state is kept here
 * between steps, and errors from the operations go back to the caller.
 */
#include "x/storage/keeper/blocks/keeper_block_services.h"

#include <string>

#include "platform/core/status_of.h"
#include "x/storage/keeper/challenges/challenge_gen.h"
#include "x/storage/keeper/economics/solvency.h"
#include "x/storage/keeper/economics/tokenomics_genesis.h"
#include "x/storage/keeper/economics/vesting_liability.h"
#include "x/storage/keeper/probes/probe_gen.h"

namespace zelk::storage::keeper {

// The step's name is placed inside the text, as in "end-block step SweepRepairTasks is not built".
core::Error EndBlockStepNotBuilt(std::string_view name) {
  return core::Error::New("end-block step " + std::string(name) + " is not built");
}

// Each step below that this keeper does not carry yet is one line, so that it can be replaced
// by the call of its operation alone.

core::Status KeeperBlockServices::RebuildVestingLiability(chain::Context&) {
  return core::Fail(EndBlockStepNotBuilt("RebuildVestingLiability"));
}

core::Status KeeperBlockServices::InitTokenomics(chain::Context& ctx, const Tokenomics& t) {
  // The keeper:: qualifier is needed: inside this method the plain name would find the member
  // itself and not the free function.
  return keeper::InitTokenomics(k_, ctx, t);
}

core::Status KeeperBlockServices::RequireVestingLiability(chain::Context& ctx) {
  // StatusOf reduces the operation's result to a status, since this interface reports only success
  // or the error and has no place for a value.
  return core::StatusOf(keeper::RequireVestingLiability(k_, ctx));
}

core::Status KeeperBlockServices::SweepVestingBuckets(chain::Context&, int64_t, uint32_t,
                                                      uint32_t) {
  return core::Fail(EndBlockStepNotBuilt("SweepVestingBuckets"));
}

core::Status KeeperBlockServices::EnsureEpochState(chain::Context&, int64_t) {
  return core::Fail(EndBlockStepNotBuilt("EnsureEpochState"));
}

core::Status KeeperBlockServices::ExpireOverdueChallenges(chain::Context&, int64_t) {
  return core::Fail(EndBlockStepNotBuilt("ExpireOverdueChallenges"));
}

core::Status KeeperBlockServices::SweepRepairTasks(chain::Context&, int64_t, uint32_t) {
  return core::Fail(EndBlockStepNotBuilt("SweepRepairTasks"));
}

core::Status KeeperBlockServices::SweepDeleteTasks(chain::Context&, int64_t, uint32_t) {
  return core::Fail(EndBlockStepNotBuilt("SweepDeleteTasks"));
}

core::Status KeeperBlockServices::SweepRetainedTasks(chain::Context&, int64_t, uint32_t) {
  return core::Fail(EndBlockStepNotBuilt("SweepRetainedTasks"));
}

core::Status KeeperBlockServices::RecordNetworkCapacityDayStrict(chain::Context&) {
  return core::Fail(EndBlockStepNotBuilt("RecordNetworkCapacityDayStrict"));
}

core::Status KeeperBlockServices::ReleasePerBlock(chain::Context&) {
  return core::Fail(EndBlockStepNotBuilt("ReleasePerBlock"));
}

core::Status KeeperBlockServices::ProcessEpochBlock(chain::Context&, int64_t) {
  return core::Fail(EndBlockStepNotBuilt("ProcessEpochBlock"));
}

core::Status KeeperBlockServices::ProcessStorageChallengeBlock(chain::Context& ctx) {
  // The value this operation returns on success is dropped here; a caller that needs it must call
  // the free function directly.
  return core::StatusOf(keeper::ProcessStorageChallengeBlock(k_, ctx));
}

core::Status KeeperBlockServices::ProcessRetrievalProbeBlock(chain::Context& ctx) {
  return core::StatusOf(keeper::ProcessRetrievalProbeBlock(k_, ctx));
}

core::Status KeeperBlockServices::CheckSolvencyIfDue(chain::Context& ctx) {
  // This operation already returns a status, so it is passed on without StatusOf.
  return keeper::CheckSolvencyIfDue(k_, ctx);
}

}  // namespace zelk::storage::keeper
