// A small chain for the framework's tests: the fake account, bank, fee-grant and authorization
// services and the toy module, in that order, with a block driver over them. Module accounts:
// "mint" (mint, send), "toy" (receive, send), "feepool" (receive).
#pragma once

#include <memory>

#include "platform/chain/application.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/fakes/fake_account_keeper.h"
#include "platform/chain/fakes/fake_authz_keeper.h"
#include "platform/chain/fakes/fake_bank_keeper.h"
#include "platform/chain/fakes/fake_fee_grant_keeper.h"
#include "platform/chain/tests/toy/toy_module.h"
#include "platform/core/status_macros.h"

namespace zelk::chain::toy {

struct TestChain {
  Application app;
  fakes::FakeAccountKeeper accounts;
  fakes::FakeBankKeeper bank{accounts};
  fakes::FakeFeeGrantKeeper feegrant;
  fakes::FakeAuthzKeeper authz{app.GetRegistries().Interfaces()};
  ToyModule toy;
  std::unique_ptr<BlockDriver> driver;

  core::Status Start(const BlockDriver::StoreMaker& make = {}) {
    accounts.DeclareModule("mint", kPermMint | kPermSend);
    accounts.DeclareModule("toy", kPermReceive | kPermSend);
    accounts.DeclareModule("feepool", kPermReceive);
    for (Module* m : std::initializer_list<Module*>{&accounts, &bank, &feegrant, &authz, &toy}) {
      RETURN_IF_ERROR(app.Add(*m));
    }
    RETURN_IF_ERROR(app.Start());
    driver = std::make_unique<BlockDriver>(app, "zelk-test-1", make);
    return {};
  }
};

}  // namespace zelk::chain::toy
