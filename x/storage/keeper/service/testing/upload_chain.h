// A chain for the upload flow's tests (test_chain.h): a storage module with the module's Msg
// service, over the fake economics adapter, miner registry and pause switch. The blacklist
// module's registered pause error is registered as that module would. Its end-block hook runs the
// upload-session expiry with refunds (64 a block) while the write surface is writable.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/core/testing/tx_response.h"
#include "x/storage/keeper/service/testing/storage_msg_module.h"
#include "x/storage/keeper/service/testing/test_chain.h"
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

class UploadChain : public TestChain {
 public:
  UploadChain() : registry(chain::StoreKey(std::string(kStoreName))) {}

  void Start() { TestChain::Start({&module}); }

  const Keeper& keeper() const { return module.keeper(); }

  void AddMiner(uint32_t id, uint64_t capacity) {
    chain::Context ctx = Ctx();
    Address a = Addr(0x40);
    a[19] = static_cast<uint8_t>(id);
    ASSERT_TRUE(registry.SetMiner(ctx, fakes::NewActiveMiner(id, a, capacity)));
  }

  txblacklist::FakeSurfacePauseReader pause;
  fakes::FakeEconomics economics;
  fakes::FakeRegistry registry;
  UploadModule module{pause, economics, registry};
};

}  // namespace zelk::storage::keeper::testing
