// Block services (x/storage/keeper/core/ports/block_services.h) that time the end-of-block
// steps of the services they wrap: each step's processor time on the calling thread since the
// last TakeBlock, by the step's name (processor time, so that other work on a busy machine
// does not count). For the benchmarks that watch what a block's end costs as the chain's state
// grows.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "x/storage/keeper/core/ports/block_services.h"

namespace zelk::bench {

// The processor time the calling thread has used.
std::chrono::steady_clock::duration ThreadCpuTime();

class TimedBlockServices final : public storage::keeper::BlockServices {
 public:
  using Duration = std::chrono::steady_clock::duration;

  explicit TimedBlockServices(std::unique_ptr<storage::keeper::BlockServices> inner)
      : inner_(std::move(inner)) {}

  // The steps' times since the last call, and the clock restarted.
  std::map<std::string, Duration> TakeBlock() { return std::exchange(steps_, {}); }

  core::Status RebuildVestingLiability(chain::Context& ctx) override;
  core::Status InitTokenomics(chain::Context& ctx, const storage::Tokenomics& t) override;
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

 private:
  template <typename Step>
  core::Status Timed(const char* name, Step&& step) {
    const Duration start = ThreadCpuTime();
    core::Status s = step();
    steps_[name] += ThreadCpuTime() - start;
    return s;
  }

  std::unique_ptr<storage::keeper::BlockServices> inner_;
  std::map<std::string, Duration> steps_;
};

}  // namespace zelk::bench
