// The application's start-up registers the agent key and moderation modules with the framework,
// into its own registries only.
#include "app/zelk_app.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/coins.h"
#include "platform/chain/module_address.h"
#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/private_key.h"
#include "x/agentkey/types/spend_authorization.h"
#include "platform/chain/block_driver.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"
#include "x/storage/keeper/ports/fakes/fake_assurance.h"
#include "x/storage/keeper/ports/fakes/fake_block_services.h"
#include "x/storage/keeper/ports/fakes/fake_economics.h"
#include "x/storage/keeper/ports/fakes/fake_registry.h"
#include "platform/proto/registry.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"

namespace zelk::app {
namespace {

TEST(ZelkAppTest, StartUpRegistersTheAgentKeyModule) {
  ZelkApp app;
  ASSERT_TRUE(app.Start().has_value());
  chain::Registries& r = app.App().GetRegistries();
  const chain::RegisteredError* not_found = r.Errors().Find("agentkey", 1202);
  ASSERT_NE(not_found, nullptr);
  EXPECT_EQ(not_found->Description(), "agent key not found");
  EXPECT_TRUE(r.Interfaces().IsImplementation(chain::kMsgInterface,
                                              "/zelk.agentkey.v1.MsgRegisterAgentKey"));
  EXPECT_TRUE(r.Interfaces().IsImplementation("cosmos.authz.v1beta1.Authorization",
                                              "/zelk.agentkey.v1.ZelkSpendAuthorization"));
  EXPECT_EQ(r.Amino().TypeOf("ostrel/agentkey/RegisterAgentKey"),
            "zelk.agentkey.v1.MsgRegisterAgentKey");
  EXPECT_FALSE(r.Types().FileDescriptor("zelk/agentkey/v1/agentkey.proto").empty());
  // The once-per-process start-up filled the default instance as well.
  EXPECT_NE(proto::NewMessage("zelk.agentkey.v1.AgentKey"), nullptr);

  // An agent key message packs and unpacks through the application's registry.
  agentkey::v1::MsgRevokeAgentKey revoke;
  revoke.Master = "cosmos1master";
  auto unpacked = chain::UnpackAny(r.Interfaces(), *chain::PackAny(revoke), chain::kMsgInterface);
  ASSERT_TRUE(unpacked.has_value()) << unpacked.error().Text();
  EXPECT_EQ(**unpacked, revoke);
}

// The moderation module sits beside the agent keys: its errors, messages, amino names, schema
// and queries, and its genesis parameters with the application's authority filled in.
TEST(ZelkAppTest, StartUpRegistersTheModerationModule) {
  ZelkApp app;
  ASSERT_TRUE(app.Start().has_value());
  chain::Registries& r = app.App().GetRegistries();
  const chain::RegisteredError* cooldown = r.Errors().Find("ostrel", 1415);
  ASSERT_NE(cooldown, nullptr);
  EXPECT_EQ(cooldown->Description(), "intent is in the post-freeze cooldown");
  EXPECT_TRUE(r.Interfaces().IsImplementation(chain::kMsgInterface,
                                              "/zelk.moderation.v1.MsgDepositReportStake"));
  EXPECT_EQ(r.Amino().TypeOf("ostrel/moderation/WithdrawStake"),
            "zelk.moderation.v1.MsgWithdrawReportStake");
  EXPECT_FALSE(r.Types().FileDescriptor("zelk/moderation/v1/ostrel.proto").empty());
  chain::BlockDriver driver(app.App(), "zelk-testnet-v2");
  ASSERT_TRUE(driver.InitChain(app.App().DefaultGenesis(), 1).has_value());
  auto answer = driver.Query("/zelk.moderation.v1.Query/Params", {});
  ASSERT_EQ(answer.code, 0u);
  moderation::v1::QueryParamsResponse params;
  ASSERT_TRUE(proto::UnmarshalFresh(params, answer.value).has_value());
  EXPECT_EQ(params.Params.Authority, chain::ModuleAddressBech32("gov"));
  EXPECT_EQ(params.Params.FreezeTtlSeconds, 604800);
}

TEST(ZelkAppTest, TwoApplicationsRegisterTheAgentKeyModuleSeparately) {
  ZelkApp first;
  ZelkApp second;
  ASSERT_TRUE(first.Start().has_value());
  EXPECT_EQ(second.App().GetRegistries().Errors().Find("agentkey", 1202), nullptr);
  // The same registrations in a second application do not collide with the first's.
  ASSERT_TRUE(second.Start().has_value());
  EXPECT_NE(second.App().GetRegistries().Errors().Find("agentkey", 1202), nullptr);
  chain::BlockDriver driver(second.App(), "zelk-testnet-v2");
  EXPECT_TRUE(driver.InitChain(second.App().DefaultGenesis(), 1).has_value());
}

// Funds a master account from the "mint" module account and gives its agent key registration.
agentkey::v1::MsgRegisterAgentKey FundedRegistration(ZelkApp& app, chain::BlockDriver& driver) {
  encoding::AccountAddress master;
  master.fill(0x11);
  chain::Context ctx = driver.CommittedContext(1700000000);
  auto coins = *chain::Coins::Of("aost", chain::Int(1'000'000'000'000'000'000));
  EXPECT_TRUE(app.Bank().MintCoins(ctx, "mint", coins).has_value());
  EXPECT_TRUE(app.Bank().SendCoinsFromModuleToAccount(ctx, "mint", master, coins).has_value());
  auto priv = eth::PrivateKey::FromBytes(core::Bytes(32, 0x05));
  agentkey::v1::MsgRegisterAgentKey reg;
  reg.Master = encoding::AccountAddressToBech32(master);
  reg.PublicKey = core::HexEncode(priv->ToPublicKey().Compressed());
  reg.Permissions = {"write_data"};
  reg.TotalLimit = core::BigInt(100);
  reg.DailyLimit = core::BigInt(10);
  return reg;
}

TEST(ZelkAppTest, RoutesTheAgentKeyModulesMessagesAndQueries) {
  std::optional<ZelkApp> app(std::in_place);
  app->Accounts().DeclareModule("mint", chain::kPermMint | chain::kPermSend);
  ASSERT_TRUE(app->Start().has_value());
  EXPECT_EQ(agentkey::GetAllowanceLedger(), &app->AgentKey().Ledger());
  chain::BlockDriver driver(app->App(), "zelk-testnet-v2");
  ASSERT_TRUE(driver.InitChain(app->App().DefaultGenesis(), 1700000000).has_value());

  const agentkey::v1::MsgRegisterAgentKey reg = FundedRegistration(*app, driver);
  chain::Tx tx{{*chain::PackAny(reg)}, 0};
  auto block = driver.RunBlock(chain::BlockInfo{1, 1700000010, "", {}}, {&tx, 1});
  ASSERT_TRUE(block.has_value());
  ASSERT_TRUE(block->txs[0].Ok()) << block->txs[0].log;

  agentkey::v1::QueryAgentKeysRequest req;
  req.Master = reg.Master;
  chain::QueryAnswer answer = driver.Query("/zelk.agentkey.v1.Query/AgentKeys", *req.Marshal());
  ASSERT_EQ(answer.code, chain::kGrpcOk) << answer.error->Text();
  agentkey::v1::QueryAgentKeysResponse keys;
  ASSERT_TRUE(keys.Unmarshal(answer.value).has_value());
  ASSERT_EQ(keys.Keys.size(), 1u);
  EXPECT_EQ(keys.Keys[0].Permissions, std::vector<std::string>{"write_data"});
  // The service fee reached the fee pool.
  chain::Context ctx = driver.CommittedContext(1700000010);
  EXPECT_EQ(app->Bank().GetBalance(ctx, chain::ModuleAddress("feepool"), "aost")->amount,
            chain::Int(100'000'000'000'000'000));

  // The application empties the slot it filled when it goes.
  app.reset();
  EXPECT_EQ(agentkey::GetAllowanceLedger(), nullptr);
}

// The storage services a node would supply; fakes here.
struct StorageFakes {
  txblacklist::FakeSurfacePauseReader pause;
  storage::keeper::fakes::FakeEconomics economics;
  storage::keeper::fakes::FakeRegistry registry{chain::StoreKey("storagev2")};
  storage::keeper::fakes::FakeBlockServices blocks{chain::StoreKey("storagev2")};
  storage::keeper::fakes::FakeAssurance assurance;

  StorageWiring Wiring() {
    StorageWiring w;
    w.surface_pause = &pause;
    w.economics = &economics;
    w.registry = &registry;
    w.blocks = &blocks;
    w.assurance = &assurance;
    w.resolver = [](chain::Context&, const storage::Hash&, const storage::Intent&) {
      return core::Result<storage::keeper::FinalizeEconomics>(
          storage::keeper::FinalizeEconomics{});
    };
    return w;
  }
};

TEST(ZelkAppTest, TheStorageModuleCannotBeWiredWithoutItsResolver) {
  StorageFakes fakes;
  ZelkApp app;
  StorageWiring w = fakes.Wiring();
  w.resolver = nullptr;
  auto refused = app.WireStorage(std::move(w));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "storage module needs an auto-finalize resolver");
  EXPECT_EQ(app.Storage(), nullptr);
  StorageWiring no_pause = fakes.Wiring();
  no_pause.surface_pause = nullptr;
  auto unpaused = app.WireStorage(std::move(no_pause));
  ASSERT_FALSE(unpaused.has_value());
  EXPECT_EQ(unpaused.error().Text(), "storage keeper needs a write-surface pause reader");
}

TEST(ZelkAppTest, RunsTheWiredStorageModule) {
  StorageFakes fakes;
  ZelkApp app;
  ASSERT_TRUE(app.WireStorage(fakes.Wiring()));
  ASSERT_TRUE(app.Start().has_value());
  auto again = app.WireStorage(fakes.Wiring());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "storage must be wired before Start");
  chain::BlockDriver driver(app.App(), "zelk-testnet-v2");
  auto init = driver.InitChain(app.App().DefaultGenesis(), 1700000000);
  ASSERT_TRUE(init.has_value()) << init.error().Text();
  EXPECT_EQ(fakes.blocks.calls, std::vector<std::string>{"RebuildVestingLiability"});

  // A storage message reaches its operation through the application's router, and the block
  // ends with the storage module's sequence.
  storage::MsgTransferIntent transfer;
  transfer.Signer = encoding::AccountAddressToBech32(encoding::AccountAddress{});
  transfer.IntentId.assign(32, 0x01);
  transfer.NewOwner.assign(20, 0x02);
  chain::Tx tx{{*chain::PackAny(transfer)}, 0};
  auto block = driver.RunBlock(chain::BlockInfo{1, 1700000010, "", {}}, {&tx, 1});
  ASSERT_TRUE(block.has_value()) << block.error().Text();
  EXPECT_FALSE(block->txs[0].Ok());
  EXPECT_NE(block->txs[0].log.find(
                "intent 0101010101010101010101010101010101010101010101010101010101010101 "
                "not found"),
            std::string::npos)
      << block->txs[0].log;
  EXPECT_EQ(fakes.blocks.calls.back(), "CheckSolvencyIfDue");
}

}  // namespace
}  // namespace zelk::app

namespace zelk::app {
namespace {

// The application holds its modules in their fixed order, the retrieval and blacklist types
// last, and registers those two as types only: errors and schema files, no transaction
// messages, amino names or genesis.
TEST(ZelkAppTest, HoldsTheRetrievalAndBlacklistTypesLast) {
  ZelkApp app;
  ASSERT_TRUE(app.Start().has_value());
  std::vector<std::string> names;
  for (const chain::Module* m : app.App().Modules()) names.emplace_back(m->Name());
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"ostrel", "retrieval", "txblacklist"}));
  chain::Registries& r = app.App().GetRegistries();
  const chain::RegisteredError* paused = r.Errors().Find("txblacklist", 1205);
  ASSERT_NE(paused, nullptr);
  EXPECT_EQ(paused->Description(), "write surface is paused");
  const chain::RegisteredError* probe = r.Errors().Find("retrieval", 1307);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->Description(), "retrieval probe not found");
  EXPECT_FALSE(r.Types().FileDescriptor("zelk/retrieval/v1/tx.proto").empty());
  EXPECT_FALSE(r.Types().FileDescriptor("zelk/txblacklist/v1/surface_pause.proto").empty());
  EXPECT_FALSE(r.Interfaces().IsImplementation(chain::kMsgInterface,
                                               "/zelk.retrieval.v1.MsgSubmitRetrievalProbe"));
  EXPECT_FALSE(r.Interfaces().IsImplementation(chain::kMsgInterface,
                                               "/zelk.txblacklist.v1.MsgSetSurfacePaused"));
}

// The blacklist's one reader guards both surfaces: with the agent key surface paused an agent
// key registration is refused with 1205 behind the keeper's context, storage writes still run.
TEST(ZelkAppTest, TheBlacklistsReaderPausesTheAgentKeySurface) {
  StorageFakes fakes;
  ZelkApp app;
  app.Accounts().DeclareModule("mint", chain::kPermMint | chain::kPermSend);
  ASSERT_TRUE(app.WireStorage(fakes.Wiring()));
  ASSERT_TRUE(app.Start().has_value());
  chain::BlockDriver driver(app.App(), "zelk-testnet-v2");
  ASSERT_TRUE(driver.InitChain(app.App().DefaultGenesis(), 1700000000).has_value());
  const agentkey::v1::MsgRegisterAgentKey reg = FundedRegistration(app, driver);
  chain::Tx tx{{*chain::PackAny(reg)}, 0};

  fakes.pause.SetPaused(txblacklist::kSurfaceAgentKey);
  auto paused = driver.RunBlock(chain::BlockInfo{1, 1700000010, "", {}}, {&tx, 1});
  ASSERT_TRUE(paused.has_value());
  ASSERT_FALSE(paused->txs[0].Ok());
  EXPECT_NE(paused->txs[0].log.find("agent key write surface is paused: write surface is paused"),
            std::string::npos)
      << paused->txs[0].log;
  EXPECT_EQ(fakes.blocks.calls.back(), "CheckSolvencyIfDue");  // storage's surface runs

  fakes.pause.SetPaused(0);
  auto resumed = driver.RunBlock(chain::BlockInfo{2, 1700000020, "", {}}, {&tx, 1});
  ASSERT_TRUE(resumed.has_value());
  EXPECT_TRUE(resumed->txs[0].Ok()) << resumed->txs[0].log;
}

}  // namespace
}  // namespace zelk::app
