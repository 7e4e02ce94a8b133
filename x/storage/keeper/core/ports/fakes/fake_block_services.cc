/*
 * Turns every block service call into a failure check, a log entry and a single store write, with
 * no block work behind it. The public overrides only format their arguments into a detail string
 * and hand over to Call, which does the rest under the method's own name. The logs live in memory
 * while the marker goes through the context's store, so after a dropped branch a call is still
 * listed though its marker is gone.
 */
#include "x/storage/keeper/core/ports/fakes/fake_block_services.h"

#include <algorithm>

#include "platform/chain/context.h"
#include "platform/core/status_macros.h"

namespace zelk::storage::keeper::fakes {

// The key is one byte longer than the name: "ReleasePerBlock" has 15 characters and gives a key of
// 16 bytes.
core::Bytes FakeBlockServices::MarkerKey(std::string_view name) {
  // The fill sets the prefix byte too; the copy below starts at index 1 and leaves it in place.
  core::Bytes key(1 + name.size(), 0xFF);
  std::copy(name.begin(), name.end(), key.begin() + 1);
  return key;
}

// The steps run in order: failure check, log entry, marker. A call whose marker write fails is
// therefore already logged.
core::Status FakeBlockServices::Call(chain::Context& ctx, std::string_view name,
                                     std::string detail) {
  // Checked first, so a call made to fail leaves neither an entry nor a marker.
  RETURN_IF_ERROR(failures.Check(name));
  std::string entry(name);
  // Calls without a detail are logged as the bare name, with no trailing space to match in a test.
  if (!detail.empty()) entry += " " + detail;
  calls.push_back(entry);
  // The list belongs to the test and must outlive the calls made while `log` points at it.
  if (log != nullptr) log->push_back(entry);
  // The arguments are not part of the key, so repeated calls of one name share a marker; count
  // calls in `calls`, not in the store.
  return ctx.KVStore(store_key_).Set(MarkerKey(name), core::Bytes{1});
}

core::Status FakeBlockServices::RebuildVestingLiability(chain::Context& ctx) {
  return Call(ctx, "RebuildVestingLiability");
}
// Of the whole tokenomics only the funding source reaches the log.
core::Status FakeBlockServices::InitTokenomics(chain::Context& ctx, const Tokenomics& t) {
  return Call(ctx, "InitTokenomics", t.FundingSource);
}
core::Status FakeBlockServices::RequireVestingLiability(chain::Context& ctx) {
  return Call(ctx, "RequireVestingLiability");
}
// Logged in parameter order: now 1000, 30 days and limit 50 give "SweepVestingBuckets 1000 30 50".
core::Status FakeBlockServices::SweepVestingBuckets(chain::Context& ctx, int64_t now,
                                                    uint32_t vesting_days, uint32_t limit) {
  return Call(ctx, "SweepVestingBuckets",
              std::to_string(now) + " " + std::to_string(vesting_days) + " " +
                  std::to_string(limit));
}
core::Status FakeBlockServices::EnsureEpochState(chain::Context& ctx, int64_t now) {
  return Call(ctx, "EnsureEpochState", std::to_string(now));
}
core::Status FakeBlockServices::ExpireOverdueChallenges(chain::Context& ctx, int64_t now) {
  return Call(ctx, "ExpireOverdueChallenges", std::to_string(now));
}
// Time 100 and limit 5 are logged as "SweepRepairTasks 100 5".
core::Status FakeBlockServices::SweepRepairTasks(chain::Context& ctx, int64_t now,
                                                 uint32_t limit) {
  return Call(ctx, "SweepRepairTasks", std::to_string(now) + " " + std::to_string(limit));
}
core::Status FakeBlockServices::SweepDeleteTasks(chain::Context& ctx, int64_t now,
                                                 uint32_t limit) {
  return Call(ctx, "SweepDeleteTasks", std::to_string(now) + " " + std::to_string(limit));
}
core::Status FakeBlockServices::SweepRetainedTasks(chain::Context& ctx, int64_t now,
                                                   uint32_t limit) {
  return Call(ctx, "SweepRetainedTasks", std::to_string(now) + " " + std::to_string(limit));
}
core::Status FakeBlockServices::SweepRetainedChallenges(chain::Context& ctx, int64_t now,
                                                        uint32_t limit) {
  return Call(ctx, "SweepRetainedChallenges", std::to_string(now) + " " + std::to_string(limit));
}
core::Status FakeBlockServices::RecordNetworkCapacityDayStrict(chain::Context& ctx) {
  return Call(ctx, "RecordNetworkCapacityDayStrict");
}
core::Status FakeBlockServices::ReleasePerBlock(chain::Context& ctx) {
  return Call(ctx, "ReleasePerBlock");
}
core::Status FakeBlockServices::ProcessEpochBlock(chain::Context& ctx, int64_t now) {
  return Call(ctx, "ProcessEpochBlock", std::to_string(now));
}
core::Status FakeBlockServices::ProcessStorageChallengeBlock(chain::Context& ctx) {
  return Call(ctx, "ProcessStorageChallengeBlock");
}
core::Status FakeBlockServices::ProcessRetrievalProbeBlock(chain::Context& ctx) {
  return Call(ctx, "ProcessRetrievalProbeBlock");
}
core::Status FakeBlockServices::CheckSolvencyIfDue(chain::Context& ctx) {
  return Call(ctx, "CheckSolvencyIfDue");
}

}  // namespace zelk::storage::keeper::fakes
