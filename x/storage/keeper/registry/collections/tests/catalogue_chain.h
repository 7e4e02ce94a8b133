// A chain whose storage module carries the module's Msg service, with the keeper's fake
// services and an EVM chain id of 62026: each Run puts one message in a block
// of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/application.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/fakes/fake_evm_keeper.h"
#include "platform/chain/module.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "x/storage/keeper/registry/collections/tests/catalogue_fixture.h"
#include "x/storage/keeper/service/testing/storage_msg_module.h"

namespace zelk::storage::keeper::testing {

class CatalogueChain : public fakes::FakeServices {
 public:
  CatalogueChain() : keeper(WithChainId(MakeKeeper(), evm)), module(keeper) {
    EXPECT_TRUE(app.Add(module));
    auto started = app.Start();
    EXPECT_TRUE(started) << started.error().Text();
    driver = std::make_unique<chain::BlockDriver>(app, std::string(kChainId));
    EXPECT_TRUE(driver->InitChain(app.DefaultGenesis(), kNow));
  }

  chain::TxResult Run(const proto::Message& msg) {
    time += 6;
    auto any = chain::PackAny(msg);
    EXPECT_TRUE(any.has_value());
    std::vector<chain::Tx> txs = {chain::Tx{{*any}, 0}};
    auto block = driver->RunBlock(chain::BlockInfo{driver->Height() + 1, time, "", {}}, txs);
    EXPECT_TRUE(block.has_value()) << block.error().Text();
    return block && !block->txs.empty() ? block->txs[0] : chain::TxResult{};
  }

  // A context over the committed state; what is written through it is committed at once.
  chain::Context Committed() { return driver->CommittedContext(time); }

  static Keeper WithChainId(const Keeper& k, chain::fakes::FakeEvmKeeper& evm) {
    evm.SetChainId(62026);
    return k.WithEvm(&evm);
  }

  int64_t time = kNow;
  chain::fakes::FakeEvmKeeper evm;
  Keeper keeper;
  StorageMsgModule module;
  chain::Application app;
  std::unique_ptr<chain::BlockDriver> driver;
};

}  // namespace zelk::storage::keeper::testing
