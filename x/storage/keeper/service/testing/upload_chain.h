// A chain for the upload flow's tests: a storage module with the module's Msg service, over
// the fake economics adapter, miner registry and pause switch, with a block driver. The blacklist
// module's registered pause error is registered as that module would. Its end-block hook runs the
// upload-session expiry with refunds (64 a block) while the write surface is writable.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/application.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/context.h"
#include "platform/chain/module.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/core/testing/tx_response.h"
#include "x/storage/keeper/service/testing/storage_msg_module.h"
#include "x/storage/keeper/upload/sessions/session_messages.h"

namespace zelk::storage::keeper::testing {

inline std::string Authority() { return Bech32(Addr(0xAA)); }

class UploadModule final : public StorageMsgModule {
 public:
  UploadModule(txblacklist::SurfacePauseReader& pause, EconomicsKeeper& economics,
               RegistryKeeper& registry)
      : StorageMsgModule(Keeper::New(chain::StoreKey(std::string(kStoreName)), &pause)
                             ->WithEconomics(&economics)
                             .WithRegistry(&registry)
                             .WithAuthority(Authority())) {}

  core::Status EndBlock(chain::Context& ctx) override {
    if (!keeper_.requireSurfaceWritable(ctx)) return {};
    auto n = ExpireDueUploadSessionsWithEconomics(keeper_, ctx, ctx.BlockTime(), 64);
    if (!n) return core::Fail(n.error());
    expired_per_block.push_back(*n);
    return {};
  }

  std::vector<uint32_t> expired_per_block;
};

class UploadChain {
 public:
  UploadChain() : registry(chain::StoreKey(std::string(kStoreName))) {}

  void Start() {
    ASSERT_TRUE(app.Add(module));
    auto started = app.Start();
    ASSERT_TRUE(started) << started.error().Text();
    driver = std::make_unique<chain::BlockDriver>(app, std::string(kChainId));
    ASSERT_TRUE(driver->InitChain(app.DefaultGenesis(), kNow));
  }

  chain::Context Ctx() { return driver->CommittedContext(time); }
  const Keeper& keeper() const { return module.keeper(); }

  // One block at `at` holding one transaction per message.
  chain::BlockResult Block(int64_t at, const std::vector<const proto::Message*>& msgs) {
    time = at;
    std::vector<chain::Tx> txs;
    for (const proto::Message* m : msgs) {
      auto any = chain::PackAny(*m);
      EXPECT_TRUE(any.has_value());
      txs.push_back(chain::Tx{{*any}, 0});
    }
    auto block = driver->RunBlock(chain::BlockInfo{driver->Height() + 1, at, "", {}}, txs);
    EXPECT_TRUE(block.has_value()) << block.error().Text();
    return block ? *block : chain::BlockResult{};
  }
  chain::TxResult Run(int64_t at, const proto::Message& msg) {
    chain::BlockResult r = Block(at, {&msg});
    return r.txs.empty() ? chain::TxResult{} : r.txs[0];
  }

  void AddMiner(uint32_t id, uint64_t capacity) {
    chain::Context ctx = Ctx();
    Address a = Addr(0x40);
    a[19] = static_cast<uint8_t>(id);
    ASSERT_TRUE(registry.SetMiner(ctx, fakes::NewActiveMiner(id, a, capacity)));
  }

  int64_t time = kNow;
  chain::Application app;
  txblacklist::FakeSurfacePauseReader pause;
  fakes::FakeEconomics economics;
  fakes::FakeRegistry registry;
  UploadModule module{pause, economics, registry};
  std::unique_ptr<chain::BlockDriver> driver;
};

}  // namespace zelk::storage::keeper::testing
