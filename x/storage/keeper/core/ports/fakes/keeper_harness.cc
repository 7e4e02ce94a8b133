/*
 * Wires real keepers to the fakes and stands them either on a bare context or on a running chain.
 * FakeServices owns the fakes and builds the keeper; the block harness also puts a one-module
 * application under a block driver. Setup failures abort the process, while a block's own result
 * goes back to the test.
 */
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"

#include <cstdlib>

#include "platform/core/status_macros.h"

namespace zelk::storage::keeper::fakes {

namespace {

// The test module: the store's owner, with the harness's end-block step.
class StorageTestModule final : public chain::Module {
 public:
  // The step is held by reference, so a test may assign `end_block` after the harness is built and
  // the next block runs it.
  StorageTestModule(chain::StoreKey key, std::function<core::Status(chain::Context&)>& step)
      : key_(std::move(key)), step_(step) {}
  std::string_view Name() const override { return "storage"; }
  std::vector<chain::StoreKey> StoreKeys() const override { return {key_}; }
  core::Status EndBlock(chain::Context& ctx) override {
    // Calling an empty std::function would throw, so an unset step counts as success.
    if (!step_) return {};
    return step_(ctx);
  }

 private:
  chain::StoreKey key_;
  std::function<core::Status(chain::Context&)>& step_;
};

// The harnesses are test wiring: a keeper that cannot be built is a broken test.
Keeper MustKeeper(core::Result<Keeper> k) {
  if (!k) std::abort();
  return std::move(*k);
}

}  // namespace

// The keeper is handed the addresses of this object's members, so the services must outlive it and
// stay where they are. The bank is null.
Keeper FakeServices::MakeKeeper() {
  return MustKeeper(Keeper::New(store_key, &pause))
      .WithEconomics(&economics)
      .WithRegistry(&registry)
      .WithAssurance(&assurance)
      .WithAgentKeys(&agent_keys)
      .WithAuthority(std::string(kTestAuthority))
      .WithBank(nullptr, "aost");
}

// Members are built in declaration order, so the root store, events, meter and logger exist before
// the context takes them.
KeeperHarness::KeeperHarness()
    : ctx(root, events, meter, logger, chain::BlockInfo{10, 1'700'000'000, "ostrel-test-1", {}}),
      keeper(MakeKeeper()) {
  root.Mount(store_key);
}

BlockHarness::BlockHarness()
    : keeper(MakeKeeper()), module(std::make_unique<StorageTestModule>(store_key, end_block)) {
  // The module is added before the application starts, and the driver is made over the started
  // application.
  if (!app.Add(*module) || !app.Start()) std::abort();
  driver = std::make_unique<chain::BlockDriver>(app, "ostrel-test-1");
  if (!driver->InitChain(app.DefaultGenesis(), time_unix)) std::abort();
}

core::Result<chain::BlockResult> BlockHarness::RunBlock() {
  // The clock moves before the run, so the first block has time 1,700,000,006, and a failed block
  // still leaves it advanced.
  time_unix += 6;
  chain::BlockInfo block;
  block.height = driver->Height() + 1;
  block.time_unix = time_unix;
  return driver->RunBlock(block, {});
}

}  // namespace zelk::storage::keeper::fakes
