// Block services for chain tests of a keeper some of whose end-block steps are still to be
// built: every call goes to `inner`; a step that answers "end-block step <Name> is not built"
// is noted in `skipped` and answers success instead, so that the steps that are built can be
// seen to run in a whole chain. A skipped genesis rebuild of the vesting liability stores what
// that rebuild gives on a chain without mining-reward buckets: a liability of 0 and its
// initialised marker. Once every step is built, nothing is skipped.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "x/storage/keeper/base/keeper.h"
#include "x/storage/keeper/ports/block_services.h"

namespace zelk::storage::keeper::testing {

class BuiltStepsOnly final : public BlockServices {
 public:
  // `keeper` gives the store for the vesting stand-in; `inner` must outlive this object.
  BuiltStepsOnly(Keeper keeper, BlockServices& inner) : k_(std::move(keeper)), inner_(inner) {}
  // Owns `inner`.
  BuiltStepsOnly(Keeper keeper, std::unique_ptr<BlockServices> inner)
      : k_(std::move(keeper)), owned_(std::move(inner)), inner_(*owned_) {}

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
  core::Status RecordNetworkCapacityDayStrict(chain::Context& ctx) override;
  core::Status ReleasePerBlock(chain::Context& ctx) override;
  core::Status ProcessEpochBlock(chain::Context& ctx, int64_t now) override;
  core::Status ProcessStorageChallengeBlock(chain::Context& ctx) override;
  core::Status ProcessRetrievalProbeBlock(chain::Context& ctx) override;
  core::Status CheckSolvencyIfDue(chain::Context& ctx) override;

  // The names of the steps that answered "not built", once each, in the order first seen.
  std::vector<std::string> skipped;
  // Every call that reached `inner` and succeeded, by name, in order.
  std::vector<std::string> ran;

 private:
  core::Status Pass(std::string_view name, core::Status s);

  Keeper k_;
  std::unique_ptr<BlockServices> owned_;
  BlockServices& inner_;
};

}  // namespace zelk::storage::keeper::testing
