// The application's start-up registers the agent key and moderation modules with the framework,
// into its own registries only.
#include "app/zelk_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/capturing_logger.h"
#include "platform/chain/coins.h"
#include "platform/chain/module_address.h"
#include "platform/chain/store/root_multi_store.h"
#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/private_key.h"
#include "platform/proto/registry.h"
#include "proto/cosmos/authz/v1beta1/tx.zpb.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"
#include "proto/zelk/multisig/v1/multisig.zpb.h"
#include "proto/zelk/storage/query.zpb.h"
#include "x/agentkey/types/data_scope_resolver.h"
#include "x/agentkey/types/public_key.h"
#include "x/agentkey/types/session_gas_revoker.h"
#include "x/agentkey/types/spend_authorization.h"
#include "x/agentkey/types/spend_registry.h"
#include "x/agentkey/types/upload_session.h"
#include "x/multisig/types/names.h"
#include "x/ostrel/types/params.h"
#include "x/storage/keeper/core/ports/fakes/fake_assurance.h"
#include "x/storage/keeper/core/ports/fakes/fake_block_services.h"
#include "x/storage/keeper/core/ports/fakes/fake_economics.h"
#include "x/storage/keeper/core/ports/fakes/fake_registry.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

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

// The modules over one keeper refuse a genesis state that does not decode in their own words.
TEST(ZelkAppTest, AGenesisStateThatDoesNotDecodeIsRefusedByItsModule) {
  ZelkApp app;
  ASSERT_TRUE(app.Start().has_value());
  const std::string_view modules[] = {"agentkey", "multisig", "ostrel"};
  for (std::string_view module : modules) {
    SCOPED_TRACE(module);
    proto::Json genesis = app.App().DefaultGenesis();
    genesis[std::string(module)] = proto::Json{{"no_such_field", 1}};
    auto refused = app.App().ValidateGenesis(genesis);
    ASSERT_FALSE(refused.has_value());
    const std::string expected = "failed to unmarshal " + std::string(module) + " genesis state: ";
    EXPECT_NE(refused.error().Text().find(expected), std::string::npos) << refused.error().Text();
  }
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
  auto coins = *chain::Coins::Of("wei", chain::Int(1'000'000'000'000'000'000));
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
  EXPECT_EQ(app->Bank().GetBalance(ctx, chain::ModuleAddress("feepool"), "wei")->amount,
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


// A registration of the agent key whose secret is 32 bytes of `secret`, for the master made of
// twenty 0x11 bytes.
agentkey::v1::MsgRegisterAgentKey AgentKeyOf(uint8_t secret, std::vector<std::string> permissions) {
  encoding::AccountAddress master;
  master.fill(0x11);
  auto priv = eth::PrivateKey::FromBytes(core::Bytes(32, secret));
  agentkey::v1::MsgRegisterAgentKey reg;
  reg.Master = encoding::AccountAddressToBech32(master);
  reg.PublicKey = core::HexEncode(priv->ToPublicKey().Compressed());
  reg.Permissions = std::move(permissions);
  return reg;
}

// Funds the master with one token and registers the key in block 1.
void RegisterFundedAgentKey(ZelkApp& app, chain::BlockDriver& driver,
                            const agentkey::v1::MsgRegisterAgentKey& reg) {
  {
    chain::Context ctx = driver.CommittedContext(1700000000);
    auto coins = *chain::Coins::Of("wei", chain::Int(1'000'000'000'000'000'000));
    auto master = encoding::AccountAddressFromBech32(reg.Master);
    ASSERT_TRUE(master.has_value());
    ASSERT_TRUE(app.Bank().MintCoins(ctx, "mint", coins).has_value());
    ASSERT_TRUE(app.Bank().SendCoinsFromModuleToAccount(ctx, "mint", *master, coins).has_value());
  }
  chain::Tx tx{{*chain::PackAny(reg)}, 0};
  auto block = driver.RunBlock(chain::BlockInfo{1, 1700000010, "", {}}, {&tx, 1});
  ASSERT_TRUE(block.has_value());
  ASSERT_TRUE(block->txs[0].Ok()) << block->txs[0].log;
}

// A registration of the master's agent key whose secret is 32 bytes of `secret`, with a total
// and a daily limit of 100.
agentkey::v1::MsgRegisterAgentKey LimitedAgentKeyOf(uint8_t secret,
                                                   std::vector<std::string> permissions) {
  agentkey::v1::MsgRegisterAgentKey reg = AgentKeyOf(secret, std::move(permissions));
  reg.TotalLimit = core::BigInt(100);
  reg.DailyLimit = core::BigInt(100);
  return reg;
}

// The application started on the storage fakes at genesis time 1700000000, with the agent
// key of `reg` funded and registered in block 1. The application is optional so that a test
// can end it while the fakes live on.
struct AgentKeyOnStorage {
  StorageFakes fakes;
  std::optional<ZelkApp> app{std::in_place};
  std::optional<chain::BlockDriver> driver;
  agentkey::v1::MsgRegisterAgentKey reg;
  std::string agent;  // the key's own address

  void Start(agentkey::v1::MsgRegisterAgentKey registration) {
    reg = std::move(registration);
    app->Accounts().DeclareModule("mint", chain::kPermMint | chain::kPermSend);
    ASSERT_TRUE(app->WireStorage(fakes.Wiring()));
    ASSERT_TRUE(app->Start().has_value());
    driver.emplace(app->App(), "zelk-testnet-v2");
    ASSERT_TRUE(driver->InitChain(app->App().DefaultGenesis(), 1700000000).has_value());
    RegisterFundedAgentKey(*app, *driver, reg);
    auto address = agentkey::AddressFromPublicKey(reg.PublicKey);
    ASSERT_TRUE(address.has_value());
    agent = *address;
  }

  // The master's creation of the collection `name`.
  storage::MsgCreateCollection Collection(std::string name) const {
    storage::MsgCreateCollection m;
    m.Signer = reg.Master;
    m.Name = std::move(name);
    return m;
  }
};

TEST(ZelkAppTest, AgentKeysSpendOnStorageThroughTheFilledSlots) {
  AgentKeyOnStorage t;
  ASSERT_NO_FATAL_FAILURE(t.Start(LimitedAgentKeyOf(0x05, {"write_data", "manage_data"})));
  EXPECT_NE(agentkey::GetDataScopeResolver(), nullptr);
  EXPECT_NE(agentkey::GetUploadSessionAuthorizer(), nullptr);
  EXPECT_NE(agentkey::GetSessionGasRevoker(), nullptr);
  const agentkey::v1::MsgRegisterAgentKey& reg = t.reg;

  // The storage spend rule prices a new collection at its create fee, which the delegated
  // spending check charges to the key's allowance of 100.
  chain::Context ctx = t.driver->CommittedContext(1700000020);
  agentkey::AllowanceLedger* ledger = agentkey::GetAllowanceLedger();
  ASSERT_NE(ledger, nullptr);
  t.fakes.economics.collection_fees.create = core::BigInt(60);
  auto first = ledger->SpendForAuthz(ctx, t.agent, t.Collection("album"));
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  auto over = ledger->SpendForAuthz(ctx, t.agent, t.Collection("photos"));
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().Is(core::ErrorKind{"agentkey", 1206}));
  EXPECT_EQ(over.error().Text(), "daily limit exceeded: agent key limit exceeded");
  t.fakes.economics.collection_fees.create = core::BigInt(40);
  auto rest = ledger->SpendForAuthz(ctx, t.agent, t.Collection("photos"));
  EXPECT_TRUE(rest.has_value()) << rest.error().Text();

  // A message drawn on an upload session is checked by the storage keeper's session hook.
  storage::MsgCreateIntent intent;
  intent.Signer = reg.Master;
  intent.SessionId.assign(32, 0x5A);
  auto no_session = ledger->SpendForAuthz(ctx, t.agent, intent);
  ASSERT_FALSE(no_session.has_value());
  EXPECT_EQ(no_session.error().Text(),
            "upload session " + core::HexEncode(intent.SessionId) + " not found: intent not found");

  // Publishing a read key reaches the data-scope slot before the key's own data grant is
  // looked at: a key without one is refused for that, not for an unwired slot.
  storage::MsgPutKeyEnvelope put;
  put.Signer = reg.Master;
  put.IntentId.assign(32, 0xAB);
  auto publish = ledger->SpendForAuthz(ctx, t.agent, put);
  ASSERT_FALSE(publish.has_value());
  EXPECT_EQ(publish.error().Text(),
            "agent key has no data grant; it cannot publish or withdraw read keys: agent key "
            "lacks permission");

  // The application empties the slots it filled when it goes, and the rules it registered
  // answer that the keeper is gone.
  t.app.reset();
  EXPECT_EQ(agentkey::GetDataScopeResolver(), nullptr);
  EXPECT_EQ(agentkey::GetUploadSessionAuthorizer(), nullptr);
  EXPECT_EQ(agentkey::GetSessionGasRevoker(), nullptr);
  chain::RootMultiStore stores;
  chain::EventManager events;
  chain::GasMeter meter = chain::GasMeter::Infinite();
  chain::CapturingLogger logger;
  chain::Context orphan(stores, events, meter, logger, chain::BlockInfo{});
  auto gone = agentkey::ExtractSpend(orphan, t.Collection("late"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Text(), "storage keeper is not wired");
}

TEST(ZelkAppTest, TheStorageKeeperReadsAgentKeysWithTheirDataGrant) {
  const std::string intent(64, 'a');
  agentkey::v1::MsgRegisterAgentKey reg = LimitedAgentKeyOf(0x06, {"write_data:" + intent});
  reg.EncryptionPublicKey = reg.PublicKey;
  reg.WrappedDataKey = std::string(96, 'b');  // 48 bytes: one data key and its tag
  reg.WrappedDataKeyNonce = std::string(24, 'c');
  AgentKeyOnStorage t;
  ASSERT_NO_FATAL_FAILURE(t.Start(reg));

  storage::keeper::AgentKeyLookup* keys = t.app->Storage()->keeper().AgentKeys();
  ASSERT_NE(keys, nullptr);
  chain::Context ctx = t.driver->CommittedContext(1700000020);
  auto key = keys->GetKey(ctx, t.agent);
  ASSERT_TRUE(key.found);
  EXPECT_EQ(key.value.master, reg.Master);
  EXPECT_EQ(key.value.status, "active");
  EXPECT_TRUE(key.value.has_data_grant);
  EXPECT_TRUE(key.value.data_scope.empty());
  EXPECT_EQ(key.value.permissions, reg.Permissions);
  // The agent key module's own rule: the scope must be written exactly as the intent id.
  EXPECT_TRUE(keys->HasPermissionForIntent(key.value.permissions, "write_data", intent));
  EXPECT_FALSE(keys->HasPermissionForIntent(key.value.permissions, "write_data", "intent_" + intent));
  EXPECT_FALSE(keys->HasPermissionForIntent(key.value.permissions, "share_data", intent));
  EXPECT_FALSE(keys->GetKey(ctx, reg.Master).found);
}

TEST(ZelkAppTest, StorageSpendRulesSkipASealedRegistryAndStopAtAnotherOwner) {
  StorageFakes fakes;
  ZelkApp app;
  ASSERT_TRUE(app.WireStorage(fakes.Wiring()));
  StorageAgentHooks hooks(app.Storage()->keeper());
  agentkey::SpendRegistry sealed;
  sealed.Seal();
  EXPECT_TRUE(hooks.RegisterStorageSpendRules(sealed).has_value());
  agentkey::SpendRegistry taken;
  ASSERT_TRUE(taken.Register("bank", "/zelk.storage.MsgRegisterMiner",
                             [](chain::Context&, const proto::Message&) {
                               return core::Result<chain::Int>(chain::Int(1));
                             }));
  auto refused = hooks.RegisterStorageSpendRules(taken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(),
            "/zelk.storage.MsgRegisterMiner is owned by bank, not storage: spend rule is owned by "
            "another module");
  // Registering again under the same owner replaces the rules.
  agentkey::SpendRegistry fresh;
  EXPECT_TRUE(hooks.RegisterStorageSpendRules(fresh).has_value());
  EXPECT_TRUE(hooks.RegisterStorageSpendRules(fresh).has_value());
}

TEST(ZelkAppTest, AnswersStorageQueriesThroughTheQueryRouter) {
  StorageFakes fakes;
  ZelkApp app;
  ASSERT_TRUE(app.WireStorage(fakes.Wiring()));
  ASSERT_TRUE(app.Start().has_value());
  chain::BlockDriver driver(app.App(), "zelk-testnet-v2");
  auto init = driver.InitChain(app.App().DefaultGenesis(), 1700000000);
  ASSERT_TRUE(init.has_value()) << init.error().Text();
  size_t storage_routes = 0;
  for (const std::string& path : app.App().QueryRouter().Paths()) {
    if (path.starts_with("/zelk.storage.Query/")) ++storage_routes;
  }
  EXPECT_EQ(storage_routes, 28u);
  auto params = driver.Query("/zelk.storage.Query/Params", {});
  EXPECT_EQ(params.code, chain::kGrpcOk);
  storage::QueryIntentRequest intent;
  intent.IntentId.assign(32, 0x01);
  auto missing = driver.Query("/zelk.storage.Query/Intent", *intent.Marshal());
  EXPECT_EQ(missing.code, chain::kGrpcNotFound);
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.error->Text(),
            "intent 0101010101010101010101010101010101010101010101010101010101010101 not found");
}

}  // namespace
}  // namespace zelk::app

namespace zelk::app {
namespace {

// The multisig module stands before moderation, and moderation's committee check reads the
// real wallets: a committee that is no wallet yet is refused, the same address once its
// wallet is created by transaction is accepted.
TEST(ZelkAppTest, ModerationCommitteeIsAMultisigWallet) {
  ZelkApp app;
  ASSERT_TRUE(app.Start().has_value());
  std::vector<std::string_view> names;
  for (const chain::Module* m : app.App().Modules()) names.push_back(m->Name());
  const auto multisig_at = std::find(names.begin(), names.end(), "multisig");
  ASSERT_NE(multisig_at, names.end());
  ASSERT_NE(multisig_at + 1, names.end());
  EXPECT_EQ(*(multisig_at + 1), "ostrel");
  EXPECT_EQ(app.App().GetRegistries().Amino().TypeOf("ostrel/multisig/Execute"),
            "zelk.multisig.v1.MsgExecute");

  chain::BlockDriver driver(app.App(), "zelk-testnet-v2");
  ASSERT_TRUE(driver.InitChain(app.App().DefaultGenesis(), 1700000000).has_value());
  auto member = [](uint8_t b) {
    encoding::AccountAddress a;
    a.fill(b);
    return encoding::AccountAddressToBech32(a);
  };
  const std::string committee = multisig::DeriveAddressText("committee");
  moderation::v1::MsgUpdateParams update;
  update.Authority = chain::ModuleAddressBech32("gov");
  update.Params = ostrel::DefaultParams();
  update.Params.Committee = committee;
  multisig::v1::MsgCreateWallet create;
  create.Creator = member(1);
  create.WalletId = "committee";
  create.Members = {member(1), member(2), member(3)};
  create.Threshold = 2;
  auto run = [&](int64_t height, const proto::Message& msg) {
    std::vector<chain::Tx> txs = {chain::Tx{{*chain::PackAny(msg)}, 0}};
    auto block = driver.RunBlock(chain::BlockInfo{height, 1700000000 + height, "", {}}, txs);
    EXPECT_TRUE(block.has_value());
    return block ? block->txs.at(0) : chain::TxResult{};
  };
  chain::TxResult before = run(1, update);
  EXPECT_NE(before.log.find("committee \"" + committee + "\" is not a multisig wallet"),
            std::string::npos)
      << before.log;
  ASSERT_TRUE(run(2, create).Ok());
  chain::TxResult after = run(3, update);
  EXPECT_TRUE(after.Ok()) << after.log;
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

// The desktop's agent-key transaction: one MsgExec from the agent key wrapping the master's
// storage message, accepted by the key's spend authorization and run as the master.
TEST(ZelkAppTest, AnAgentKeyRunsTheMastersStorageMessageThroughMsgExec) {
  AgentKeyOnStorage t;
  ASSERT_NO_FATAL_FAILURE(t.Start(LimitedAgentKeyOf(0x05, {"write_data", "manage_data"})));
  t.fakes.economics.collection_fees.create = core::BigInt(60);

  auto exec = [&](std::string name) {
    cosmos::authz::v1beta1::MsgExec e;
    e.Grantee = t.agent;
    e.Msgs = {*chain::PackAny(t.Collection(std::move(name)))};
    return chain::Tx{{*chain::PackAny(e)}, 0};
  };
  chain::Tx first = exec("album");
  chain::Tx over = exec("photos");
  ASSERT_EQ(first.messages[0].TypeUrl, "/cosmos.authz.v1beta1.MsgExec");
  auto block = t.driver->RunBlock(chain::BlockInfo{2, 1700000020, "", {}}, {&first, 1});
  ASSERT_TRUE(block.has_value());
  ASSERT_TRUE(block->txs[0].Ok()) << block->txs[0].log;
  // The key's daily allowance of 100 has 40 left, less than the second collection's fee.
  block = t.driver->RunBlock(chain::BlockInfo{3, 1700000030, "", {}}, {&over, 1});
  ASSERT_TRUE(block.has_value());
  ASSERT_FALSE(block->txs[0].Ok());
  EXPECT_NE(block->txs[0].log.find("daily limit exceeded"), std::string::npos)
      << block->txs[0].log;
}

}  // namespace
}  // namespace zelk::app
