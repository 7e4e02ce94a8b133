// The block services port (ports/block_services.h) answered by the keeper's own operations:
// each method is one call of the operation of the same name over the keeper it was made from.
//
//   KeeperBlockServices blocks(keeper);   // keeper wired with its economics and registry
//   StorageModuleWiring w{keeper, resolver, &blocks};
//
// The object holds a copy of the keeper (a small value of pointers); whatever that copy points
// at must outlive it.
#pragma once

#include <string_view>

#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/block_services.h"

namespace zelk::storage::keeper {

class KeeperBlockServices final : public BlockServices {
 public:
  explicit KeeperBlockServices(Keeper keeper) : k_(std::move(keeper)) {}
  KeeperBlockServices(const KeeperBlockServices&) = delete;
  KeeperBlockServices& operator=(const KeeperBlockServices&) = delete;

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

  const Keeper& keeper() const { return k_; }

 private:
  Keeper k_;
};

}  // namespace zelk::storage::keeper
