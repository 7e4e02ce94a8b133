// A chain (test_chain.h) whose storage module carries the module's Msg service, with the
// keeper's fake services and an EVM chain id of 62026: each Run puts one message in a block of
// its own, 6 seconds after the last.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/chain/fakes/fake_evm_keeper.h"
#include "platform/chain/module.h"
#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "x/storage/keeper/registry/collections/tests/catalogue_fixture.h"
#include "x/storage/keeper/service/testing/storage_msg_module.h"
#include "x/storage/keeper/service/testing/test_chain.h"

namespace zelk::storage::keeper::testing {

class CatalogueChain : public fakes::FakeServices, public TestChain {
 public:
  CatalogueChain() : keeper(WithChainId(MakeKeeper(), evm)), module(keeper) {
    Start({&module});
  }

  chain::TxResult Run(const proto::Message& msg) { return TestChain::Run(time + 6, msg); }

  // A context over the committed state; what is written through it is committed at once.
  chain::Context Committed() { return Ctx(); }

  static Keeper WithChainId(const Keeper& k, chain::fakes::FakeEvmKeeper& evm) {
    evm.SetChainId(62026);
    return k.WithEvm(&evm);
  }

  chain::fakes::FakeEvmKeeper evm;
  Keeper keeper;
  StorageMsgModule module;
};

}  // namespace zelk::storage::keeper::testing
