// A chain for the agent key keeper's tests: the fake account, bank, fee-grant, authorization
// and EVM services and the agent key module, with a block driver over them. A grantee's
// messages run through the authorization service's MsgExec, which asks each grant's acceptor
// (a ZelkSpendAuthorization's is the agent key module's Accept) before running the message as
// its granter.
// Fees are in "aost"; module accounts "feepool" (receive) and "mint" (mint, send). The
// AllowanceLedger slot holds the module's check while the chain lives.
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
#include "platform/chain/fakes/fake_authz_keeper.h"
#include "platform/chain/fakes/fake_bank_keeper.h"
#include "platform/chain/fakes/fake_evm_keeper.h"
#include "platform/chain/fakes/fake_fee_grant_keeper.h"
#include "platform/chain/genesis_json.h"
#include "platform/chain/tests/test_accounts.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/private_key.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "proto/cosmos/authz/v1beta1/tx.zpb.h"
#include "x/agentkey/module/agent_key_module.h"
#include "x/agentkey/types/genesis.h"
#include "x/agentkey/types/public_key.h"
#include "x/agentkey/types/spend_authorization.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

namespace zelk::agentkey::testing {

inline constexpr std::string_view kDenom = "aost";
// 2023-11-14 22:13:20 UTC; the next UTC midnight is 1700006400.
inline constexpr int64_t kGenesisTime = 1700000000;

// An account address whose 20 bytes are all `b`.
using chain::testing::Account;
inline std::string Bech32(const chain::AccAddress& a) { return encoding::AccountAddressToBech32(a); }

// A secp256k1 key made from a 32-byte secret whose bytes are all `seed`.
struct TestKey {
  std::string public_hex;  // compressed, no "0x"
  std::string address;     // bech32 agent address
  chain::AccAddress account{};
};
inline TestKey MakeKey(uint8_t seed) {
  core::Bytes secret(32, seed);
  auto priv = eth::PrivateKey::FromBytes(secret);
  auto pub = priv->ToPublicKey().Compressed();
  TestKey k;
  k.public_hex = core::HexEncode(pub);
  k.address = *AddressFromPublicKey(k.public_hex);
  k.account = *encoding::AccountAddressFromBech32(k.address);
  return k;
}

template <typename M>
zelk::wkt::Any Pack(const M& msg) {
  return *chain::PackAny(msg);
}

class TestChain {
 public:
  TestChain() = default;
  ~TestChain() {
    if (GetAllowanceLedger() == &agentkey.Ledger()) SetAllowanceLedger(nullptr);
  }

  core::Status Start(std::optional<proto::Json> genesis = std::nullopt) {
    accounts.DeclareModule("feepool", chain::kPermReceive);
    accounts.DeclareModule("mint", chain::kPermMint | chain::kPermSend);
    for (chain::Module* m : std::initializer_list<chain::Module*>{
             &accounts, &bank, &feegrant, &authz, &evm, &agentkey}) {
      RETURN_IF_ERROR(app.Add(*m));
    }
    RETURN_IF_ERROR(app.Start());
    SetAllowanceLedger(&agentkey.Ledger());
    driver = std::make_unique<chain::BlockDriver>(app, "zelk-test-1");
    return driver->InitChain(genesis ? *genesis : app.DefaultGenesis(), kGenesisTime);
  }

  chain::Context Ctx() { return driver->CommittedContext(time_); }

  // Mints `amount` aost to `to` in the committed state.
  void Fund(const chain::AccAddress& to, int64_t amount) {
    chain::Context ctx = Ctx();
    auto coins = *chain::Coins::Of(kDenom, chain::Int(amount));
    ASSERT_TRUE(bank.MintCoins(ctx, "mint", coins).has_value());
    ASSERT_TRUE(bank.SendCoinsFromModuleToAccount(ctx, "mint", to, coins).has_value());
  }
  chain::Int Balance(const chain::AccAddress& of) {
    chain::Context ctx = Ctx();
    return bank.GetBalance(ctx, of, kDenom)->amount;
  }

  // Runs one block at `time` holding one transaction of `msgs`; gives the transaction's result.
  chain::TxResult Run(int64_t time, std::vector<zelk::wkt::Any> msgs) {
    time_ = time;
    chain::Tx tx{std::move(msgs), 0};
    auto block = driver->RunBlock(chain::BlockInfo{driver->Height() + 1, time, "", {}}, {&tx, 1});
    EXPECT_TRUE(block.has_value()) << block.error().Text();
    return block->txs.at(0);
  }
  template <typename M>
  chain::TxResult RunOne(int64_t time, const M& msg) {
    return Run(time, {Pack(msg)});
  }
  // Has `msgs` executed for their signers under the grants to `grantee` (one MsgExec).
  chain::TxResult Exec(int64_t time, const TestKey& grantee, std::vector<zelk::wkt::Any> msgs) {
    cosmos::authz::v1beta1::MsgExec exec_msg;
    exec_msg.Grantee = grantee.address;
    exec_msg.Msgs = std::move(msgs);
    return RunOne(time, exec_msg);
  }

  template <typename Resp, typename Req>
  chain::QueryAnswer Query(std::string_view method, const Req& req, Resp* out) {
    chain::QueryAnswer a =
        driver->Query(std::string("/zelk.agentkey.v1.Query/") + std::string(method), *req.Marshal());
    if (a.code == chain::kGrpcOk && out != nullptr) {
      EXPECT_TRUE(proto::UnmarshalFresh(*out, a.value).has_value());
    }
    return a;
  }

  int64_t time_ = kGenesisTime;
  chain::Application app;
  chain::fakes::FakeAccountKeeper accounts;
  chain::fakes::FakeBankKeeper bank{accounts};
  chain::fakes::FakeFeeGrantKeeper feegrant;
  chain::fakes::FakeAuthzKeeper authz{app.GetRegistries().Interfaces()};
  chain::fakes::FakeEvmKeeper evm;
  txblacklist::FakeSurfacePauseReader pause;
  AgentKeyModule agentkey{KeeperServices{.accounts = &accounts,
                                         .bank = &bank,
                                         .authz = &authz,
                                         .fee_grant = &feegrant,
                                         .router = nullptr,
                                         .evm = &evm,
                                         .authority = "cosmos1authority",
                                         .fee_denom = std::string(kDenom),
                                         .surface_pause = &pause}};
  std::unique_ptr<chain::BlockDriver> driver;
};

// A registration of `key` by `master` with the given permissions and limits.
inline v1::MsgRegisterAgentKey Registration(const chain::AccAddress& master, const TestKey& key,
                                            std::vector<std::string> permissions, int64_t total,
                                            int64_t daily) {
  v1::MsgRegisterAgentKey m;
  m.Master = Bech32(master);
  m.PublicKey = key.public_hex;
  m.Permissions = std::move(permissions);
  m.TotalLimit = core::BigInt(total);
  m.DailyLimit = core::BigInt(daily);
  return m;
}

}  // namespace zelk::agentkey::testing
