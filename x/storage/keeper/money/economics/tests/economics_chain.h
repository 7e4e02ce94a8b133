// A chain for the economics tests: the framework's fake account, bank and fee-grant services
// and a storage module owning the "storagev2" store, with a keeper wired to them and to its
// own economics. Fees are in "aost"; the module accounts "storagev2", "storagev2_fee_pool" and
// "fee_collector" receive and send, "mint" mints the test money.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/chain/application.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/capturing_logger.h"
#include "platform/chain/coins.h"
#include "platform/chain/event_manager.h"
#include "platform/chain/fakes/fake_account_keeper.h"
#include "platform/chain/fakes/fake_bank_keeper.h"
#include "platform/chain/fakes/fake_fee_grant_keeper.h"
#include "platform/chain/module.h"
#include "platform/chain/module_address.h"
#include "platform/encoding/account_address.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/ports/fakes/fake_agent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/money/economics/keeper_economics.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/records/state_mining.h"
#include "x/storage/types/records/state_pools.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

namespace zelk::storage::keeper::econtest {

inline constexpr std::string_view kDenom = "aost";
// Serves both as the genesis time and as the default time of Ctx, so a test that passes no time
// runs at genesis time.
inline constexpr int64_t kChainTime = 1'700'000'000;

// Fills the whole address with one byte, so different arguments give different accounts and a test
// can name one by a number.
inline Address Acct(uint8_t b) {
  Address a;
  a.fill(b);
  return a;
}
inline std::string Bech(const Address& a) { return encoding::AccountAddressToBech32(a); }
inline core::BigInt Big(const char* text) { return core::BigInt(text); }

// Has no logic of its own: it hands the application the store key, so that the keeper's store is
// there once the chain has started.
class StorageStoreModule final : public chain::Module {
 public:
  explicit StorageStoreModule(chain::StoreKey key) : key_(std::move(key)) {}
  std::string_view Name() const override { return "storage"; }
  std::vector<chain::StoreKey> StoreKeys() const override { return {key_}; }

 private:
  chain::StoreKey key_;
};

// Members point at one another, the keeper at the bank, the accounts and the economics among
// others, so an instance has to stay where it was built.
class EconomicsChain {
 public:
  EconomicsChain() {
    accounts.DeclareModule("storagev2", chain::kPermReceive | chain::kPermSend);
    accounts.DeclareModule("storagev2_fee_pool", chain::kPermReceive | chain::kPermSend);
    accounts.DeclareModule("fee_collector", chain::kPermReceive | chain::kPermSend);
    accounts.DeclareModule("mint", chain::kPermMint | chain::kPermSend);
    // The modules are added before Start, and the driver comes after it, since InitChain runs on
    // the started application's default genesis.
    for (chain::Module* m : std::initializer_list<chain::Module*>{&accounts, &bank, &feegrant,
                                                                   &storage_module}) {
      // gtest's fatal assertions can't be used in a constructor, so a failed step is only recorded
      // and the setup carries on.
      EXPECT_TRUE(app.Add(*m).has_value());
    }
    EXPECT_TRUE(app.Start().has_value());
    driver = std::make_unique<chain::BlockDriver>(app, "ostrel-test-1");
    EXPECT_TRUE(driver->InitChain(app.DefaultGenesis(), kChainTime).has_value());
    keeper = Keeper::New(store_key, &pause)
                 ->WithBank(&bank, std::string(kDenom))
                 .WithAccounts(&accounts)
                 .WithRouter(&app.MsgRouter())
                 .WithFeeGrant(&feegrant)
                 .WithAgentKeys(&agent_keys);
    // The keeper and its economics need each other, so this takes two steps: the economics is
    // built on a keeper that has none, then that keeper is replaced by one that points at it.
    economics = std::make_unique<KeeperEconomics>(*keeper);
    keeper = keeper->WithEconomics(economics.get());
  }

  // A context over the committed state at `time` and `height`, whose events and log lines
  // land in `events` and `logger`.
  chain::Context Ctx(int64_t time = kChainTime, int64_t height = 10) {
    // The helpers below each take a context of their own and commit nothing, so they count on a
    // write made through one being seen through the next.
    chain::Context c = driver->CommittedContext(time);
    chain::BlockInfo info = c.Block();
    // The default height of 10 is no multiple of 500, so a test of the periodic solvency check has
    // to pass its own height.
    info.height = height;
    return c.WithBlock(info).WithEventManager(events).WithLogger(logger);
  }
  const Keeper& K() const { return *keeper; }

  void Fund(const Address& to, const core::BigInt& amount) {
    chain::Context c = Ctx();
    auto coins = *chain::Coins::Of(kDenom, *chain::Int::FromBigInt(amount));
    // Money is minted to "mint" first and then sent on, because that is the one account declared
    // with the mint permission. A failed assertion ends only this helper, and the calling test
    // goes on.
    ASSERT_TRUE(bank.MintCoins(c, "mint", coins).has_value());
    ASSERT_TRUE(bank.SendCoinsFromModuleToAccount(c, "mint", to, coins).has_value());
  }
  // Mints straight into a module account (money no ledger accounts for).
  void FundModule(std::string_view module, const core::BigInt& amount) {
    // With 600 put into "storagev2" and no ledger written, the solvency delta rises by 600; a test
    // that wants the books to balance writes the matching liability itself.
    chain::Context c = Ctx();
    auto coins = *chain::Coins::Of(kDenom, *chain::Int::FromBigInt(amount));
    ASSERT_TRUE(bank.MintCoins(c, "mint", coins).has_value());
    ASSERT_TRUE(bank.SendCoinsFromModuleToModule(c, "mint", module, coins).has_value());
  }
  core::BigInt Balance(const Address& of) {
    chain::Context c = Ctx();
    return bank.GetBalance(c, of, kDenom)->amount.Big();
  }
  core::BigInt ModuleBalance(std::string_view module) {
    return Balance(chain::ModuleAddress(module));
  }
  RewardPools Pools() {
    chain::Context c = Ctx();
    auto store = keeper->store(c);
    auto raw = store.Get(RewardPoolsKey());
    // Reads the stored record directly rather than through the economics, so a test sees what was
    // really written. An absent record or a failed read counts as zero pools.
    if (!raw.has_value() || !raw->has_value()) return ZeroRewardPools();
    return *DecodeRewardPools(**raw);
  }
  // Writes the ledger alone and moves no coins, so pools that are to be paid out need FundModule
  // beside this.
  void SetPools(const RewardPools& p) {
    chain::Context c = Ctx();
    auto store = keeper->store(c);
    ASSERT_TRUE(store.Set(RewardPoolsKey(), *EncodeRewardPools(p)).has_value());
  }
  void StoreParams(const Params& p) {
    chain::Context c = Ctx();
    auto store = keeper->store(c);
    ASSERT_TRUE(store.Set(ParamsKey(), *p.Marshal()).has_value());
  }
  void StoreMiner(uint32_t id, const Address& address, const core::BigInt& stake) {
    Miner m;
    m.MinerID = id;
    m.Address = address;
    m.Status = 1;
    // The stake is only recorded, not escrowed: no coins reach the module unless the test funds it
    // too.
    m.Stake = stake;
    chain::Context c = Ctx();
    auto store = keeper->store(c);
    auto encoded = EncodeMiner(m);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().Text();
    ASSERT_TRUE(store.Set(MinerKey(id), *encoded).has_value());
  }
  void StoreIntent(const Hash& id, Intent intent) {
    // The intent is taken by value, so this overwrites whatever version the caller gave without
    // changing the caller's object.
    intent.SchemaVersion = 2;
    chain::Context c = Ctx();
    auto set = SetIntent(*keeper, c, id, intent);
    ASSERT_TRUE(set.has_value()) << set.error().Text();
  }
  Intent LoadIntent(const Hash& id) {
    chain::Context c = Ctx();
    // The result is used without a check, so the id has to be one that is already stored.
    return GetIntent(*keeper, c, id)->value;
  }
  // The keys under a one-byte prefix, in order.
  std::vector<core::Bytes> KeysUnder(uint8_t p) {
    chain::Context c = Ctx();
    auto store = keeper->store(c);
    std::vector<core::Bytes> out;
    auto it = store.PrefixAscending(core::Bytes{p});
    // Each key is copied out before the iterator moves on, so the result stays valid after the
    // iterator is closed.
    for (; (*it)->Valid(); (*it)->Next()) out.emplace_back((*it)->Key().begin(), (*it)->Key().end());
    EXPECT_TRUE((*it)->Close().has_value());
    return out;
  }
  // The claim tests call this with 0 before the first reward accrues, so that the liability is a
  // stored zero rather than a missing record.
  void InitVesting(const core::BigInt& liability) {
    chain::Context c = Ctx();
    auto store = keeper->store(c);
    ASSERT_TRUE(store.Set(VestingLiabilityKey(), *EncodeVestingLiability(liability)).has_value());
    ASSERT_TRUE(store.Set(VestingMarkerKey(), core::Bytes{0x01}).has_value());
  }
  // The events of one type, in order.
  std::vector<chain::Event> EventsOf(std::string_view type) const {
    std::vector<chain::Event> out;
    // The contexts from Ctx share one event manager, so events of earlier calls on the same chain
    // are found here as well.
    for (const chain::Event& e : events.Events()) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse. The bank takes the accounts and the
  // storage module takes the key, so those two come first; the driver goes before the application
  // it was built on.
  chain::StoreKey store_key{"storagev2"};
  chain::Application app;
  chain::fakes::FakeAccountKeeper accounts;
  chain::fakes::FakeBankKeeper bank{accounts};
  chain::fakes::FakeFeeGrantKeeper feegrant;
  StorageStoreModule storage_module{store_key};
  txblacklist::FakeSurfacePauseReader pause;
  fakes::FakeAgentKeys agent_keys;
  std::unique_ptr<chain::BlockDriver> driver;
  std::optional<Keeper> keeper;
  std::unique_ptr<KeeperEconomics> economics;
  chain::EventManager events;
  chain::CapturingLogger logger;
};

// An attribute's value, or "<absent>".
inline std::string Attr(const chain::Event& e, std::string_view key) {
  // The first match wins if a key is repeated.
  for (const auto& a : e.attributes) {
    if (a.key == key) return a.value;
  }
  return "<absent>";
}

}  // namespace zelk::storage::keeper::econtest
