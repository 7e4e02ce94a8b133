/*
 * Wraps another block services object and passes calls on to it with the same arguments, returning
 * a status to the caller. The per-block steps go through Timed under the method's own name, while
 * the rebuild of the vesting liability and the set-up of the tokenomics go straight to the inner
 * object. The work itself stays in the inner object, so this layer decides nothing about amounts,
 * limits or times.
 */
#include "bench/timed_block_services.h"

#include <time.h>

namespace zelk::bench {

// The calling thread's processor time, so time spent asleep or waiting for a processor is not in
// it. Two readings can be subtracted only when the same thread took both.
std::chrono::steady_clock::duration ThreadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // The sum is in nanoseconds, 2 s and 500 ns giving 2,000,000,500; the cast is explicit because
  // steady_clock's tick may be coarser, and would then cut off the remainder.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

core::Status TimedBlockServices::RebuildVestingLiability(chain::Context& ctx) {
  // Called directly, so no figure is taken under this name.
  return inner_->RebuildVestingLiability(ctx);
}
core::Status TimedBlockServices::InitTokenomics(chain::Context& ctx, const storage::Tokenomics& t) {
  return inner_->InitTokenomics(ctx, t);
}
core::Status TimedBlockServices::RequireVestingLiability(chain::Context& ctx) {
  // The name is a literal that must be kept in step with the method by hand; the compiler does not
  // compare them. The lambda holds its arguments by reference, so it has to run before this method
  // returns, here and in the methods below.
  return Timed("RequireVestingLiability", [&] { return inner_->RequireVestingLiability(ctx); });
}
core::Status TimedBlockServices::SweepVestingBuckets(chain::Context& ctx, int64_t now,
                                                     uint32_t vesting_days, uint32_t limit) {
  return Timed("SweepVestingBuckets",
               [&] { return inner_->SweepVestingBuckets(ctx, now, vesting_days, limit); });
}
core::Status TimedBlockServices::EnsureEpochState(chain::Context& ctx, int64_t now) {
  return Timed("EnsureEpochState", [&] { return inner_->EnsureEpochState(ctx, now); });
}
core::Status TimedBlockServices::ExpireOverdueChallenges(chain::Context& ctx, int64_t now) {
  return Timed("ExpireOverdueChallenges", [&] { return inner_->ExpireOverdueChallenges(ctx, now); });
}
core::Status TimedBlockServices::SweepRepairTasks(chain::Context& ctx, int64_t now,
                                                  uint32_t limit) {
  return Timed("SweepRepairTasks", [&] { return inner_->SweepRepairTasks(ctx, now, limit); });
}
core::Status TimedBlockServices::SweepDeleteTasks(chain::Context& ctx, int64_t now,
                                                  uint32_t limit) {
  return Timed("SweepDeleteTasks", [&] { return inner_->SweepDeleteTasks(ctx, now, limit); });
}
core::Status TimedBlockServices::SweepRetainedTasks(chain::Context& ctx, int64_t now,
                                                    uint32_t limit) {
  return Timed("SweepRetainedTasks", [&] { return inner_->SweepRetainedTasks(ctx, now, limit); });
}
core::Status TimedBlockServices::SweepRetainedChallenges(chain::Context& ctx, int64_t now,
                                                         uint32_t limit) {
  return Timed("SweepRetainedChallenges",
               [&] { return inner_->SweepRetainedChallenges(ctx, now, limit); });
}
core::Status TimedBlockServices::RecordNetworkCapacityDayStrict(chain::Context& ctx) {
  return Timed("RecordNetworkCapacityDayStrict",
               [&] { return inner_->RecordNetworkCapacityDayStrict(ctx); });
}
core::Status TimedBlockServices::ReleasePerBlock(chain::Context& ctx) {
  return Timed("ReleasePerBlock", [&] { return inner_->ReleasePerBlock(ctx); });
}
core::Status TimedBlockServices::ProcessEpochBlock(chain::Context& ctx, int64_t now) {
  return Timed("ProcessEpochBlock", [&] { return inner_->ProcessEpochBlock(ctx, now); });
}
core::Status TimedBlockServices::ProcessStorageChallengeBlock(chain::Context& ctx) {
  return Timed("ProcessStorageChallengeBlock",
               [&] { return inner_->ProcessStorageChallengeBlock(ctx); });
}
core::Status TimedBlockServices::ProcessRetrievalProbeBlock(chain::Context& ctx) {
  return Timed("ProcessRetrievalProbeBlock",
               [&] { return inner_->ProcessRetrievalProbeBlock(ctx); });
}
core::Status TimedBlockServices::CheckSolvencyIfDue(chain::Context& ctx) {
  return Timed("CheckSolvencyIfDue", [&] { return inner_->CheckSolvencyIfDue(ctx); });
}

}  // namespace zelk::bench
