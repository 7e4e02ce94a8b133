// What a keeper test stands on: a keeper over a "storagev2" store wired to fake services, on
// a context of its own, and a block chain for tests in which a block matters.
//
//   KeeperHarness h;                      // one in-memory store, an infinite gas meter
//   auto id = NextIntentCounter(h.keeper, h.ctx);
//
//   BlockHarness b;                       // the application with one storage test module
//   b.end_block = [&](chain::Context& ctx) { ... return core::Status(); };
//   auto block = b.RunBlock();            // end-block steps run on the block's branch
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/chain/application.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/capturing_logger.h"
#include "platform/chain/context.h"
#include "platform/chain/module.h"
#include "platform/chain/store/root_multi_store.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/fakes/fake_agent_keys.h"
#include "x/storage/keeper/core/ports/fakes/fake_assurance.h"
#include "x/storage/keeper/core/ports/fakes/fake_economics.h"
#include "x/storage/keeper/core/ports/fakes/fake_registry.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

namespace zelk::storage::keeper::fakes {

// The bech32 account of the keeper's authority in tests.
inline constexpr std::string_view kTestAuthority = "cosmos10d07y265gmmuvt4z0w9aw880jnsr700j6zn9kn";

// The services a test keeper is wired to.
struct FakeServices {
  chain::StoreKey store_key{"storagev2"};
  txblacklist::FakeSurfacePauseReader pause;
  FakeEconomics economics;
  FakeRegistry registry{store_key};
  FakeAgentKeys agent_keys;
  FakeAssurance assurance;

  // A keeper over `store_key` with the pause reader, economics, registry, assurance, agent
  // keys, the authority kTestAuthority and the fee denomination "aost".
  Keeper MakeKeeper();
};

struct KeeperHarness : FakeServices {
  KeeperHarness();

  chain::RootMultiStore root;
  chain::EventManager events;
  chain::GasMeter meter = chain::GasMeter::Infinite();
  chain::CapturingLogger logger;
  chain::Context ctx;
  Keeper keeper;
};

// A chain whose one module owns the "storagev2" store and runs `end_block` (when set) at the
// end of every block.
struct BlockHarness : FakeServices {
  BlockHarness();

  // Runs a block without transactions at the next height, 6 seconds after the last.
  core::Result<chain::BlockResult> RunBlock();
  // A context over the committed state; what is written through it is committed at once.
  chain::Context Committed() { return driver->CommittedContext(time_unix); }

  std::function<core::Status(chain::Context&)> end_block;
  int64_t time_unix = 1'700'000'000;
  Keeper keeper;
  chain::Application app;
  std::unique_ptr<chain::Module> module;
  std::unique_ptr<chain::BlockDriver> driver;
};

}  // namespace zelk::storage::keeper::fakes
