// A chain for the moderation keeper's tests: the fake account and bank services, the
// moderation module over a fake storage bridge and a fake multisig wallet lookup, with a block
// driver over them. Stake is in "aost"; the module account "ostrel" receives, sends and burns;
// "mint" funds accounts. The committee is a 3-member wallet of threshold 2.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/application.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/coins.h"
#include "platform/chain/fakes/fake_account_keeper.h"
#include "platform/chain/fakes/fake_bank_keeper.h"
#include "platform/chain/genesis_json.h"
#include "platform/chain/module_address.h"
#include "platform/chain/tests/test_accounts.h"
#include "platform/chain/tests/test_blocks.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"
#include "x/ostrel/keeper/tests/fake_keepers.h"
#include "x/ostrel/module/moderation_module.h"
#include "x/ostrel/types/params.h"

namespace zelk::ostrel::testing {

inline constexpr std::string_view kDenom = "aost";
inline constexpr int64_t kT0 = 1700000000;

using chain::testing::Account;
using chain::testing::Bech32;

inline const std::string kAuthority = Bech32(0xa0);
inline const std::string kCommittee = Bech32(0xc0);
inline const std::vector<std::string> kMembers = {Bech32(0xc1), Bech32(0xc2), Bech32(0xc3)};
inline const std::string kOperator = Bech32(0x01);

// An intent id whose 32 bytes are all `b`, in lower-case text.
inline IntentId Id(uint8_t b) {
  IntentId id;
  id.fill(b);
  return id;
}
inline std::string IdText(uint8_t b) { return core::HexEncode(Id(b)); }

template <typename M>
zelk::wkt::Any Pack(const M& msg) {
  return *chain::PackAny(msg);
}

// A finalized active deal with two receipts of the same shard and one of another.
inline StorageIntent LiveDeal(uint8_t reason = 0) {
  StorageIntent in;
  in.status = 5;
  in.storage_status = 3;
  in.access_reason = reason;
  in.segment_count = 1;
  return in;
}
inline std::vector<StorageReceipt> Receipts() {
  std::vector<StorageReceipt> r(3);
  r[0].shard_hash.fill(0xbb);
  r[1].shard_hash.fill(0xaa);
  r[2].shard_hash.fill(0xbb);
  return r;
}

// Parameters with an operator (freeze), the committee and a stake unit of 1000 over 10
// reports: each report locks 100.
inline moderation::v1::Params TestParams() {
  moderation::v1::Params p = DefaultParams();
  p.Committee = kCommittee;
  p.ReportStake = core::BigInt(1000);
  moderation::v1::Operator op;
  op.Address = kOperator;
  op.Permissions = {"freeze"};
  op.Enabled = true;
  p.Operators.push_back(op);
  return p;
}

inline moderation::v1::ReportKeyEnvelope Envelope(const std::string& recipient) {
  moderation::v1::ReportKeyEnvelope e;
  e.Recipient = recipient;
  e.Algorithm = "AES-256-GCM/ecdh-wrap-v1";
  e.EphemeralPublicKey = "02" + std::string(64, 'a');
  e.Nonce = "n";
  e.Salt = std::string(32, 'F');
  e.EncryptedDataKey = "k";
  return e;
}

class TestChain {
 public:
  TestChain() = default;

  core::Status Start(std::optional<moderation::v1::Params> params = TestParams()) {
    RETURN_IF_ERROR(Mount());
    proto::Json genesis = app.DefaultGenesis();
    if (params) {
      moderation::v1::GenesisState state;
      state.Params = *params;
      genesis["ostrel"] = chain::GenesisToJson(state);
    }
    return driver->InitChain(genesis, kT0);
  }
  core::Status StartWith(const proto::Json& genesis) {
    RETURN_IF_ERROR(Mount());
    return driver->InitChain(genesis, kT0);
  }

  core::Status Mount() {
    accounts.DeclareModule("ostrel", chain::kPermReceive | chain::kPermSend | chain::kPermBurn);
    accounts.DeclareModule("mint", chain::kPermMint | chain::kPermSend);
    multisig.Put(kCommittee, kMembers, 2);
    for (chain::Module* m : std::initializer_list<chain::Module*>{&accounts, &bank, &module}) {
      RETURN_IF_ERROR(app.Add(*m));
    }
    RETURN_IF_ERROR(app.Start());
    driver = std::make_unique<chain::BlockDriver>(app, "zelk-test-1");
    return {};
  }

  chain::Context Ctx() { return driver->CommittedContext(time_); }

  void Fund(uint8_t who, int64_t amount) {
    chain::Context ctx = Ctx();
    auto coins = *chain::Coins::Of(kDenom, chain::Int(amount));
    ASSERT_TRUE(bank.MintCoins(ctx, "mint", coins).has_value());
    ASSERT_TRUE(bank.SendCoinsFromModuleToAccount(ctx, "mint", Account(who), coins).has_value());
  }
  int64_t Balance(const chain::AccAddress& of) {
    chain::Context ctx = Ctx();
    return bank.GetBalance(ctx, of, kDenom)->amount.Big().convert_to<int64_t>();
  }
  int64_t ModuleBalance() { return Balance(chain::ModuleAddress("ostrel")); }

  // Runs one block at `time` with one transaction per message (none: an empty block).
  chain::BlockResult Block(int64_t time, std::vector<zelk::wkt::Any> msgs = {}) {
    time_ = time;
    return chain::testing::RunTestBlock(*driver, time, std::move(msgs));
  }
  // One block with one transaction of `msg`; its result, the log without the framework's
  // "failed to execute message; message index: 0: " in front.
  template <typename M>
  chain::TxResult Run(int64_t time, const M& msg) {
    auto result = Block(time, {Pack(msg)});
    return chain::testing::FirstTxUnprefixed(result);
  }

  // The first event of `type`, or an empty event.
  static chain::Event EventOf(const std::vector<chain::Event>& events, std::string_view type) {
    for (const auto& e : events) {
      if (e.type == type) return e;
    }
    return {};
  }

  moderation::v1::ModerationRecord Record(const std::string& intent) {
    chain::Context ctx = Ctx();
    auto r = module.keeper().GetRecord(ctx, intent);
    return r && *r ? **r : moderation::v1::ModerationRecord{};
  }

  int64_t time_ = kT0;
  chain::Application app;
  chain::fakes::FakeAccountKeeper accounts;
  chain::fakes::FakeBankKeeper bank{accounts};
  fakes::FakeStorageKeeper storage;
  fakes::FakeMultisigKeeper multisig;
  ModerationModule module{KeeperServices{.storage = &storage,
                                         .bank = &bank,
                                         .multisig = &multisig,
                                         .authority = kAuthority,
                                         .denom = std::string(kDenom)}};
  std::unique_ptr<chain::BlockDriver> driver;
};

inline moderation::v1::MsgFreeze FreezeMsg(const std::string& intent, int64_t expires = 0) {
  moderation::v1::MsgFreeze m;
  m.Operator = kOperator;
  m.IntentId = intent;
  m.ReasonHash = "h";
  m.ExpiresAtUnix = expires;
  return m;
}
template <typename M>
M CommitteeMsg(const std::string& intent) {
  M m;
  m.Committee = kCommittee;
  m.IntentId = intent;
  m.ReasonHash = "h";
  return m;
}

}  // namespace zelk::ostrel::testing
