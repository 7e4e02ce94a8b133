/*
 * Connects the clean-up interface to the shard store's functions, adding the periodic loop and its
 * log lines. The start-up removal hands its error to the caller, whereas the loop only logs one.
 */
#include "cmd/zelk-miner/core/partial_cleanup.h"

#include <chrono>
#include <utility>

#include "cmd/zelk-miner/store/partial_files.h"

namespace zelk::miner {
namespace {

class StorePartialCleanup final : public PartialCleanup {
 public:
  explicit StorePartialCleanup(core::LogFn log) : log_(std::move(log)) {}

  core::Result<int> CleanupPartialShards(const std::string& shard_dir) override {
    // The qualifier is needed: the bare name would find this method and recurse without end.
    return miner::CleanupPartialShards(shard_dir);
  }

  void CleanupPartialsLoop(const Context& ctx, const std::string& shard_dir, Duration max_age,
                           Duration interval) override {
    // WaitFor gives true when the context ends, which leaves the loop without another pass; a
    // failed pass is retried after the next interval.
    while (!ctx.WaitFor(interval)) {
      auto removed =
          CleanupStalePartialShards(shard_dir, max_age, std::chrono::system_clock::now());
      if (!removed) {
        log_("stale partial cleanup: " + removed.error().Text());
      } else if (*removed > 0) {
        log_("removed " + std::to_string(*removed) + " stale partial shard file(s)");
      }
    }
  }

 private:
  core::LogFn log_;
};

}  // namespace

std::unique_ptr<PartialCleanup> NewPartialCleanup(core::LogFn log) {
  return std::make_unique<StorePartialCleanup>(std::move(log));
}

}  // namespace zelk::miner
