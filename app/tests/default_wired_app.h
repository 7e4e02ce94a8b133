// An application wired by WireDefaultStorage for tests, with its end-block steps recorded
// (x/storage/keeper/core/testing/recording_blocks.h): a pause switch, a fake assurance service, a
// block driver, "mint" money and the storage books.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/default_storage.h"
#include "app/zelk_app.h"
#include "platform/chain/any.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/coins.h"
#include "platform/chain/module_address.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/ports/fakes/fake_assurance.h"
#include "x/storage/keeper/core/testing/recording_blocks.h"
#include "x/storage/keeper/money/economics/solvency.h"
#include "x/storage/keeper/service/blocks/keeper_block_services.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

namespace zelk::app::testing {

namespace sk = storage::keeper;

// Builds a complete application around fake pause and assurance services and drives it block by
// block. Start must come first: it wires storage, starts the application, creates the driver and
// runs genesis, and the other helpers work through that driver or the started application. Tests
// then put money in place outside any block, run blocks of at most one message, and read balances
// and the solvency report from committed state.
inline constexpr int64_t kGenesisTime = 1'700'000'000;

// Fills the whole address with one byte, so Account(0x11) is twenty 0x11 bytes and equal arguments
// name the same account.
inline encoding::AccountAddress Account(uint8_t b) {
  encoding::AccountAddress a;
  a.fill(b);
  return a;
}

struct DefaultWiredApp {
  explicit DefaultWiredApp(std::string chain = "zelk-testnet-v2") : chain_id(std::move(chain)) {}

  std::string chain_id;
  // The wiring holds pointers to these two fakes. Declared before app, they are destroyed after
  // it.
  txblacklist::FakeSurfacePauseReader pause;
  sk::fakes::FakeAssurance assurance;
  // Not owned: set by the factory in Options, and still null after Start(false).
  sk::testing::RecordingBlocks* blocks = nullptr;
  ZelkApp app;
  // Declared after app because it refers to it, so it is destroyed first.
  std::unique_ptr<chain::BlockDriver> driver;

  DefaultStorageOptions Options() {
    DefaultStorageOptions o;
    o.surface_pause = &pause;
    o.assurance = &assurance;
    // The factory captures this and stores into blocks, so the struct must stay at its address
    // once wired.
    o.blocks = [this](const sk::Keeper& k) {
      auto made = std::make_unique<sk::testing::RecordingBlocks>(
          std::make_unique<sk::KeeperBlockServices>(k));
      // Taken before ownership is handed over; moving the unique_ptr leaves the object itself
      // where it is.
      blocks = made.get();
      return made;
    };
    return o;
  }
  // Wires storage (unless told not to), starts the application and runs its genesis.
  void Start(bool wire_storage = true) {
    app.Accounts().DeclareModule("mint", chain::kPermMint | chain::kPermSend);
    if (wire_storage) {
      auto wired = app.WireDefaultStorage(Options());
      ASSERT_TRUE(wired.has_value()) << wired.error().Text();
    }
    ASSERT_TRUE(app.Start().has_value());
    driver = std::make_unique<chain::BlockDriver>(app.App(), chain_id);
    auto init = driver->InitChain(app.App().DefaultGenesis(), kGenesisTime);
    ASSERT_TRUE(init.has_value()) << init.error().Text();
  }
  // The block time here stays at genesis time, however many blocks have run.
  chain::Context Ctx() { return driver->CommittedContext(kGenesisTime); }
  void Mint(const chain::AccAddress& to, const core::BigInt& amount) {
    chain::Context ctx = Ctx();
    auto coins = *chain::Coins::Of("wei", *chain::Int::FromBigInt(amount));
    ASSERT_TRUE(app.Bank().MintCoins(ctx, "mint", coins).has_value());
    ASSERT_TRUE(app.Bank().SendCoinsFromModuleToAccount(ctx, "mint", to, coins).has_value());
  }
  // Money that no ledger of the storage module knows of, straight into one of its accounts.
  void MintIntoModule(std::string_view module, const core::BigInt& amount) {
    chain::Context ctx = Ctx();
    auto coins = *chain::Coins::Of("wei", *chain::Int::FromBigInt(amount));
    ASSERT_TRUE(app.Bank().MintCoins(ctx, "mint", coins).has_value());
    ASSERT_TRUE(app.Bank().SendCoinsFromModuleToModule(ctx, "mint", module, coins).has_value());
  }
  core::BigInt Balance(const chain::AccAddress& of) {
    chain::Context ctx = Ctx();
    return app.Bank().GetBalance(ctx, of, "wei")->amount.Big();
  }
  // Runs a block with `msg` as its only transaction (none when null).
  chain::BlockResult Run(int64_t height, int64_t time, const proto::Message* msg) {
    std::vector<chain::Tx> txs;
    // With a null msg the block still runs its end steps, but its result has no transactions to
    // index.
    if (msg != nullptr) txs.push_back(chain::Tx{{*chain::PackAny(*msg)}, 0});
    auto block = driver->RunBlock(chain::BlockInfo{height, time, "", {}}, txs);
    // EXPECT rather than ASSERT, since ASSERT can only return from a void function; a failure
    // yields an empty result instead.
    EXPECT_TRUE(block.has_value()) << block.error().Text();
    return block ? *block : chain::BlockResult{};
  }
  sk::SolvencyReport Report() {
    chain::Context ctx = Ctx();
    auto r = sk::BuildSolvencyReport(app.Storage()->keeper(), ctx);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r ? *r : sk::SolvencyReport{};
  }
};

}  // namespace zelk::app::testing
