/*
 * Forwards block-service calls to the inner services and turns one particular failure, a step
 * reporting itself as not built, into success. Each method runs the inner step first and hands its
 * status to Pass, which keeps the `ran` and `skipped` records. RebuildVestingLiability goes
 * further and writes state in place of a skipped step.
 */
#include "x/storage/keeper/testing/built_steps_only.h"

#include <algorithm>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/keys/economics_keys.h"
#include "x/storage/types/records/state_mining.h"

namespace zelk::storage::keeper::testing {

// The error text must match in full, step name included. For "ReleasePerBlock" only "end-block
// step ReleasePerBlock is not built" becomes success; a wrapped message or one naming another step
// goes back to the caller unchanged. `ran` gains an entry on each success, so repeated calls
// repeat there, while the search keeps `skipped` free of duplicates.
core::Status BuiltStepsOnly::Pass(std::string_view name, core::Status s) {
  if (s) {
    ran.emplace_back(name);
    return s;
  }
  if (s.error().Text() != "end-block step " + std::string(name) + " is not built") return s;
  if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) skipped.emplace_back(name);
  return {};
}

core::Status BuiltStepsOnly::RebuildVestingLiability(chain::Context& ctx) {
  core::Status s = inner_.RebuildVestingLiability(ctx);
  // Decided before Pass, which takes the status over and answers success both for a step that ran
  // and for one that was skipped. The text has to stay equal to the one Pass builds, or a skipped
  // rebuild would store nothing.
  const bool stand_in =
      !s && s.error().Text() == "end-block step RebuildVestingLiability is not built";
  RETURN_IF_ERROR(Pass("RebuildVestingLiability", std::move(s)));
  if (!stand_in) return {};
  auto store = k_.store(ctx);
  ASSIGN_OR_RETURN(core::Bytes zero, EncodeVestingLiability(core::BigInt(0)));
  // The marker follows the liability, so a failed first write returns before the marker is set.
  RETURN_IF_ERROR(store.Set(VestingLiabilityKey(), zero));
  return store.Set(VestingMarkerKey(), core::Bytes{0x01});
}

// The name given to Pass here and in the methods below has to be spelled as in the inner step's
// message; otherwise its "not built" error would stop the caller.
core::Status BuiltStepsOnly::InitTokenomics(chain::Context& ctx, const Tokenomics& t) {
  return Pass("InitTokenomics", inner_.InitTokenomics(ctx, t));
}
core::Status BuiltStepsOnly::RequireVestingLiability(chain::Context& ctx) {
  return Pass("RequireVestingLiability", inner_.RequireVestingLiability(ctx));
}
core::Status BuiltStepsOnly::SweepVestingBuckets(chain::Context& ctx, int64_t now,
                                                 uint32_t vesting_days, uint32_t limit) {
  return Pass("SweepVestingBuckets", inner_.SweepVestingBuckets(ctx, now, vesting_days, limit));
}
core::Status BuiltStepsOnly::EnsureEpochState(chain::Context& ctx, int64_t now) {
  return Pass("EnsureEpochState", inner_.EnsureEpochState(ctx, now));
}
core::Status BuiltStepsOnly::ExpireOverdueChallenges(chain::Context& ctx, int64_t now) {
  return Pass("ExpireOverdueChallenges", inner_.ExpireOverdueChallenges(ctx, now));
}
core::Status BuiltStepsOnly::SweepRepairTasks(chain::Context& ctx, int64_t now, uint32_t limit) {
  return Pass("SweepRepairTasks", inner_.SweepRepairTasks(ctx, now, limit));
}
core::Status BuiltStepsOnly::SweepDeleteTasks(chain::Context& ctx, int64_t now, uint32_t limit) {
  return Pass("SweepDeleteTasks", inner_.SweepDeleteTasks(ctx, now, limit));
}
core::Status BuiltStepsOnly::SweepRetainedTasks(chain::Context& ctx, int64_t now, uint32_t limit) {
  return Pass("SweepRetainedTasks", inner_.SweepRetainedTasks(ctx, now, limit));
}
core::Status BuiltStepsOnly::RecordNetworkCapacityDayStrict(chain::Context& ctx) {
  return Pass("RecordNetworkCapacityDayStrict", inner_.RecordNetworkCapacityDayStrict(ctx));
}
core::Status BuiltStepsOnly::ReleasePerBlock(chain::Context& ctx) {
  return Pass("ReleasePerBlock", inner_.ReleasePerBlock(ctx));
}
core::Status BuiltStepsOnly::ProcessEpochBlock(chain::Context& ctx, int64_t now) {
  return Pass("ProcessEpochBlock", inner_.ProcessEpochBlock(ctx, now));
}
core::Status BuiltStepsOnly::ProcessStorageChallengeBlock(chain::Context& ctx) {
  return Pass("ProcessStorageChallengeBlock", inner_.ProcessStorageChallengeBlock(ctx));
}
core::Status BuiltStepsOnly::ProcessRetrievalProbeBlock(chain::Context& ctx) {
  return Pass("ProcessRetrievalProbeBlock", inner_.ProcessRetrievalProbeBlock(ctx));
}
// Success here can also mean that the check was skipped; `ran` and `skipped` tell the two apart.
core::Status BuiltStepsOnly::CheckSolvencyIfDue(chain::Context& ctx) {
  return Pass("CheckSolvencyIfDue", inner_.CheckSolvencyIfDue(ctx));
}

}  // namespace zelk::storage::keeper::testing
