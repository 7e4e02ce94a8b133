// A chain of two modules for the storage module's tests: the fake account keeper (with the
// module accounts the storage module asks for) and the storage module itself, wired to the
// fake economics, registry and block services, a pause switch and an auto-finalize resolver
// of the test's own. Its tests start the chain themselves (test_chain.h).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/chain/fakes/fake_account_keeper.h"
#include "x/storage/keeper/core/ports/fakes/fake_block_services.h"
#include "x/storage/keeper/core/ports/fakes/fake_economics.h"
#include "x/storage/keeper/core/ports/fakes/fake_registry.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/service/module/storage_module.h"
#include "x/storage/keeper/service/testing/test_chain.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_queue.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

namespace zelk::storage::keeper::testing {

struct ModuleServices {
  chain::StoreKey store_key{"storagev2"};
  txblacklist::FakeSurfacePauseReader pause;
  fakes::FakeEconomics economics;
  fakes::FakeRegistry registry{store_key};
  fakes::FakeBlockServices blocks{store_key};
  chain::fakes::FakeAccountKeeper accounts;
  // What the resolver gives; an error makes every resolution fail with it.
  core::Result<FinalizeEconomics> resolution = FinalizeEconomics{};

  Keeper MakeKeeper() {
    return Keeper::New(store_key, &pause)
        ->WithEconomics(&economics)
        .WithRegistry(&registry)
        .WithAccounts(&accounts)
        .WithAuthority(Bech32(Addr(0xAA)));
  }

  StorageModuleWiring Wiring() {
    StorageModuleWiring w{MakeKeeper(), nullptr, &blocks};
    w.resolver = [this](chain::Context&, const Hash&, const Intent&) { return resolution; };
    return w;
  }
};

class ModuleChain : public ModuleServices, public TestChain {
 public:
  ModuleChain() {
    accounts.DeclareModule(std::string(kModuleAccountName), chain::kPermReceive);
    accounts.DeclareModule(std::string(kFeePoolAccountName), chain::kPermReceive);
  }

  void Start(StorageModuleWiring wiring) {
    auto made = StorageAppModule::New(std::move(wiring));
    ASSERT_TRUE(made) << made.error().Text();
    module = std::move(*made);
    Mount({&accounts, module.get()});
  }
  void Start() { Start(Wiring()); }

  // The committed state as of genesis time, whichever block ran last.
  chain::Context Ctx() { return driver->CommittedContext(kNow); }

  std::unique_ptr<StorageAppModule> module;
};

}  // namespace zelk::storage::keeper::testing
