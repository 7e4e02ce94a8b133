// Block services for chain tests that record which steps ran: every call goes to `inner`, and
// each one that succeeds is noted by name in `ran`, in order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "x/storage/keeper/core/ports/block_services.h"

namespace zelk::storage::keeper::testing {

class RecordingBlocks final : public BlockServices {
 public:
  // `inner` must outlive this object.
  explicit RecordingBlocks(BlockServices& inner) : inner_(inner) {}
  // Owns `inner`.
  explicit RecordingBlocks(std::unique_ptr<BlockServices> inner)
      : owned_(std::move(inner)), inner_(*owned_) {}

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

  // Every call that reached `inner` and succeeded, by name, in order.
  std::vector<std::string> ran;

 private:
  core::Status Pass(std::string_view name, core::Status s);

  std::unique_ptr<BlockServices> owned_;
  BlockServices& inner_;
};

}  // namespace zelk::storage::keeper::testing
