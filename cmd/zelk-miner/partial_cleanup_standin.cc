#include <utility>

#include "cmd/zelk-miner/partial_cleanup.h"

namespace zelk::miner {
namespace {

class PartialCleanupStandIn final : public PartialCleanup {
 public:
  explicit PartialCleanupStandIn(core::LogFn log) : log_(std::move(log)) {}
  core::Result<int> CleanupPartialShards(const std::string&) override { return 0; }
  void CleanupPartialsLoop(const Context& ctx, const std::string&, Duration, Duration) override {
    log_("partial-file clean-up: not available in this build");
    ctx.Wait();
  }

 private:
  core::LogFn log_;
};

}  // namespace

std::unique_ptr<PartialCleanup> NewPartialCleanupStandIn(core::LogFn log) {
  return std::make_unique<PartialCleanupStandIn>(std::move(log));
}

}  // namespace zelk::miner
