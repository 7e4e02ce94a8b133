/*
 * Wraps another block service and keeps a log of the steps that succeeded. Each override calls the
 * same step on inner_ with its arguments unchanged and hands the status to Pass, which logs the
 * name and gives the status back, so a caller gets the same answer as without the wrapper. A
 * failed step leaves no entry. The log, ran, is shared by all the steps and is not cleared here,
 * so it grows over every block run through one object.
 */
#include "x/storage/keeper/core/testing/recording_blocks.h"

namespace zelk::storage::keeper::testing {

// The inner call is over by the time this runs, since s is evaluated as an argument, so entries
// stand in the order the steps finished. The name is copied into a std::string and does not depend
// on the caller's text.
core::Status RecordingBlocks::Pass(std::string_view name, core::Status s) {
  if (s) ran.emplace_back(name);
  return s;
}

core::Status RecordingBlocks::RebuildVestingLiability(chain::Context& ctx) {
  return Pass("RebuildVestingLiability", inner_.RebuildVestingLiability(ctx));
}

core::Status RecordingBlocks::InitTokenomics(chain::Context& ctx, const Tokenomics& t) {
  return Pass("InitTokenomics", inner_.InitTokenomics(ctx, t));
}
core::Status RecordingBlocks::RequireVestingLiability(chain::Context& ctx) {
  return Pass("RequireVestingLiability", inner_.RequireVestingLiability(ctx));
}
// Only the name is logged: calls with a different now, vesting_days or limit leave identical
// entries.
core::Status RecordingBlocks::SweepVestingBuckets(chain::Context& ctx, int64_t now,
                                                 uint32_t vesting_days, uint32_t limit) {
  return Pass("SweepVestingBuckets", inner_.SweepVestingBuckets(ctx, now, vesting_days, limit));
}
core::Status RecordingBlocks::EnsureEpochState(chain::Context& ctx, int64_t now) {
  return Pass("EnsureEpochState", inner_.EnsureEpochState(ctx, now));
}
core::Status RecordingBlocks::ExpireOverdueChallenges(chain::Context& ctx, int64_t now) {
  return Pass("ExpireOverdueChallenges", inner_.ExpireOverdueChallenges(ctx, now));
}
core::Status RecordingBlocks::SweepRepairTasks(chain::Context& ctx, int64_t now, uint32_t limit) {
  return Pass("SweepRepairTasks", inner_.SweepRepairTasks(ctx, now, limit));
}
core::Status RecordingBlocks::SweepDeleteTasks(chain::Context& ctx, int64_t now, uint32_t limit) {
  return Pass("SweepDeleteTasks", inner_.SweepDeleteTasks(ctx, now, limit));
}
core::Status RecordingBlocks::SweepRetainedTasks(chain::Context& ctx, int64_t now, uint32_t limit) {
  return Pass("SweepRetainedTasks", inner_.SweepRetainedTasks(ctx, now, limit));
}
core::Status RecordingBlocks::SweepRetainedChallenges(chain::Context& ctx, int64_t now,
                                                      uint32_t limit) {
  return Pass("SweepRetainedChallenges", inner_.SweepRetainedChallenges(ctx, now, limit));
}
core::Status RecordingBlocks::RecordNetworkCapacityDayStrict(chain::Context& ctx) {
  return Pass("RecordNetworkCapacityDayStrict", inner_.RecordNetworkCapacityDayStrict(ctx));
}
core::Status RecordingBlocks::ReleasePerBlock(chain::Context& ctx) {
  return Pass("ReleasePerBlock", inner_.ReleasePerBlock(ctx));
}
// Three successful calls leave the name three times, as repeats are not merged.
core::Status RecordingBlocks::ProcessEpochBlock(chain::Context& ctx, int64_t now) {
  return Pass("ProcessEpochBlock", inner_.ProcessEpochBlock(ctx, now));
}
core::Status RecordingBlocks::ProcessStorageChallengeBlock(chain::Context& ctx) {
  return Pass("ProcessStorageChallengeBlock", inner_.ProcessStorageChallengeBlock(ctx));
}
core::Status RecordingBlocks::ProcessRetrievalProbeBlock(chain::Context& ctx) {
  return Pass("ProcessRetrievalProbeBlock", inner_.ProcessRetrievalProbeBlock(ctx));
}
core::Status RecordingBlocks::CheckSolvencyIfDue(chain::Context& ctx) {
  return Pass("CheckSolvencyIfDue", inner_.CheckSolvencyIfDue(ctx));
}

}  // namespace zelk::storage::keeper::testing
