// Block services for tests: every call is logged by its name (and the time or limits it was
// given) into `calls`, and can be made to fail by its name through `failures`. A test may
// point `log` at a list of its own to see these calls in order with others. The fake writes
// one marker per call into the module store (key 0xFF | name), so that a dropped branch can
// be seen to drop the steps' writes too.
#pragma once

#include <string>
#include <vector>

#include "platform/chain/fakes/failure_switch.h"
#include "platform/chain/store/store_key.h"
#include "x/storage/keeper/core/ports/block_services.h"

namespace zelk::storage::keeper::fakes {

class FakeBlockServices final : public BlockServices {
 public:
  explicit FakeBlockServices(chain::StoreKey store_key) : store_key_(std::move(store_key)) {}

  core::Status RebuildVestingLiability(chain::Context& ctx) override;
  core::Status InitTokenomics(chain::Context& ctx, const Tokenomics& tokenomics) override;
  core::Status RequireVestingLiability(chain::Context& ctx) override;
  core::Status SweepVestingBuckets(chain::Context& ctx, int64_t now, uint32_t vesting_days,
                                   uint32_t limit) override;
  core::Status EnsureEpochState(chain::Context& ctx, int64_t now) override;
  core::Status ExpireOverdueChallenges(chain::Context& ctx, int64_t now) override;
  core::Status SweepRepairTasks(chain::Context& ctx, int64_t now, uint32_t limit) override;
  core::Status SweepDeleteTasks(chain::Context& ctx, int64_t now, uint32_t limit) override;
  core::Status SweepRetainedTasks(chain::Context& ctx, int64_t now, uint32_t limit) override;
  core::Status SweepRetainedChallenges(chain::Context& ctx, int64_t now, uint32_t limit) override;
  core::Status RecordNetworkCapacityDayStrict(chain::Context& ctx) override;
  core::Status ReleasePerBlock(chain::Context& ctx) override;
  core::Status ProcessEpochBlock(chain::Context& ctx, int64_t now) override;
  core::Status ProcessStorageChallengeBlock(chain::Context& ctx) override;
  core::Status ProcessRetrievalProbeBlock(chain::Context& ctx) override;
  core::Status CheckSolvencyIfDue(chain::Context& ctx) override;

  // The store key of the marker a call of `name` writes.
  static core::Bytes MarkerKey(std::string_view name);

  std::vector<std::string> calls;
  std::vector<std::string>* log = nullptr;
  chain::fakes::FailureSwitch failures;

 private:
  core::Status Call(chain::Context& ctx, std::string_view name, std::string detail = "");

  chain::StoreKey store_key_;
};

}  // namespace zelk::storage::keeper::fakes
