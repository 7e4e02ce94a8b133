// The keeper's state operations on a committed context: gas sponsorship, genesis import and
// the limit migration, the ledger report and the delegated check's scope rules.
#include <gtest/gtest.h>

#include "platform/chain/coins.h"
#include "platform/core/hex.h"
#include "x/agentkey/keeper/tests/send_rule.h"
#include "x/agentkey/keeper/tests/test_chain.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/store_keys.h"

namespace zelk::agentkey::testing {
namespace {

// Calls the agent key keeper directly, on a context taken from a started test chain, and reads
// back the resulting allowances, balances and errors. The fixture starts the chain and funds one
// master account; a test then registers a key by transaction and calls keeper methods on
// chain_.Ctx(), whose writes are visible to later calls and to chain_.Balance. Several results are
// an expected holding an optional: an error is a refusal, while an empty optional means "not
// found" or "does not apply". The genesis test starts a second chain, because the import happens
// in Start.
class KeeperStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSendRule();
    ASSERT_TRUE(chain_.Start().has_value());
    // The balance has to cover the registration fee. At the default of 100'000'000'000'000'000
    // this is enough for ten registrations.
    chain_.Fund(master_, 1'000'000'000'000'000'000);
  }
  const Keeper& keeper() { return chain_.agentkey.keeper(); }
  // A failed assertion in a void helper returns from the helper alone, so the calling test would
  // go on without its key. The block time is fixed, so a second call would run at the same second.
  void Register(const TestKey& key, std::vector<std::string> perms, int64_t total, int64_t daily) {
    chain::TxResult r = chain_.RunOne(kGenesisTime + 10, Registration(master_, key, std::move(perms), total, daily));
    ASSERT_TRUE(r.Ok()) << r.log;
  }

  TestChain chain_;
  chain::AccAddress master_ = Account(0x11);
};

TEST_F(KeeperStateTest, GasAdvanceAndSettlement) {
  const TestKey key = MakeKey(0x80);
  // A daily limit of -1 is unlimited, which leaves the total of 5'000 as the limit that can refuse
  // gas below.
  Register(key, {"transfer_funds:x"}, 5'000, -1);
  chain::Context ctx = chain_.Ctx();
  auto adv = keeper().AdvanceGas(ctx, key.account, chain::Int(1000));
  ASSERT_TRUE(adv.has_value()) << adv.error().Text();
  ASSERT_TRUE(adv->has_value());
  EXPECT_EQ(chain_.Balance(key.account), chain::Int(1000));
  // The fees take 600.
  ASSERT_TRUE(chain_.bank
                  .SendCoinsFromAccountToModule(ctx, key.account, "feepool",
                                                *chain::Coins::Of(kDenom, chain::Int(600)))
                  .has_value());
  GasAdvance record = **adv;
  // Of the 1'000 advanced, 400 is still on the account, so settling counts 600 as used and empties
  // the account. The gas limit of 3 matters for the refund: with 1 unit used it is 600 * (3 - 1) /
  // 3 = 400.
  record.gas_limit = 3;
  auto settled = keeper().SettleGas(ctx, record);
  ASSERT_TRUE(settled.has_value()) << settled.error().Text();
  EXPECT_EQ(settled->deducted, std::optional<chain::Int>(chain::Int(600)));
  EXPECT_EQ(chain_.Balance(key.account), chain::Int(0));
  auto a = keeper().GetAllowance(ctx, key.address);
  EXPECT_EQ(*(*a)->TotalUsed, core::BigInt(600));
  // The chain gives back 2/3 of the fee for unused gas; the refund (400) is swept back.
  ASSERT_TRUE(chain_.bank
                  .SendCoins(ctx, master_, key.account, *chain::Coins::Of(kDenom, chain::Int(400)))
                  .has_value());
  // Takes the record SettleGas returned, which carries the 600 deducted, and not the first one.
  // Usage falls from 600 to 200.
  ASSERT_TRUE(keeper().SettleGasRefund(ctx, *settled, 1).has_value());
  a = keeper().GetAllowance(ctx, key.address);
  EXPECT_EQ(*(*a)->TotalUsed, core::BigInt(200));
  EXPECT_EQ(chain_.Balance(key.account), chain::Int(0));

  // Over the total limit: the allowance's own refusal.
  auto over = keeper().AdvanceGas(ctx, key.account, chain::Int(4'801));
  // 200 is already used, so 4'801 more would make 5'001, one over the total.
  ASSERT_FALSE(over.has_value());
  EXPECT_NE(over.error().Text().find("total limit exceeded"), std::string::npos);
  // A fee payer that is no agent key, or a zero amount: no advance.
  EXPECT_FALSE(keeper().AdvanceGas(ctx, master_, chain::Int(5))->has_value());
  EXPECT_FALSE(keeper().AdvanceGas(ctx, key.account, chain::Int(0))->has_value());
  chain_.pause.SetPaused(txblacklist::kSurfaceAgentKey);
  // The same call gave an empty optional above. Under a pause it is an error, even for a payer
  // that is no agent key.
  EXPECT_FALSE(keeper().AdvanceGas(ctx, master_, chain::Int(5)).has_value());
}

TEST_F(KeeperStateTest, GenesisImportFillsAllowancesAndParameters) {
  // Parameters without an authority and with zero fees take the keeper's and the defaults.
  v1::GenesisState g = DefaultGenesisState();
  // A default-constructed fee set counts as not given, so the default register fee is read back
  // below.
  g.Params.ServiceFees = v1::ServiceFees();
  const TestKey key = MakeKey(0x81);
  v1::AgentKey k;
  k.Address = key.address;
  k.Master = Bech32(master_);
  k.PublicKey = key.public_hex;
  k.Status = "active";
  // The genesis adds a key without an allowance. The import makes one and gives it the key's
  // status and this reset time, which is 19676 * 86400, a UTC midnight.
  k.DayResetAt = 1700006400;
  g.Keys.push_back(k);
  TestChain fresh;
  ASSERT_TRUE(fresh.Start(proto::Json{{"agentkey", chain::GenesisToJson(g)}}).has_value());
  chain::Context ctx = fresh.Ctx();
  const Keeper& kk = fresh.agentkey.keeper();
  auto a = kk.GetAllowance(ctx, key.address);
  ASSERT_TRUE(a.has_value() && a->has_value());
  EXPECT_EQ(*(*a)->TotalLimit, core::BigInt(0));
  EXPECT_EQ((*a)->DayResetAt, 1700006400);
  EXPECT_EQ((*a)->Status, "active");
  auto p = kk.GetParams(ctx);
  EXPECT_EQ(p->Authority, "cosmos1authority");
  EXPECT_EQ(*p->ServiceFees.Register, core::BigInt(100'000'000'000'000'000));

  // The migration turns limits of 0 into -1, once.
  v1::Allowance seven = **a;
  seven.AgentAddress = "cosmos1seven";
  // Non-zero limits show that the migration leaves such a record alone: it reports one changed
  // record although two are stored.
  seven.TotalLimit = core::BigInt(7);
  seven.DailyLimit = core::BigInt(9);
  ASSERT_TRUE(kk.SetAllowance(ctx, seven).has_value());
  auto n = kk.MigrateUnlimitedLimits(ctx);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(*(*kk.GetAllowance(ctx, key.address))->TotalLimit, core::BigInt(-1));
  EXPECT_EQ(*(*kk.GetAllowance(ctx, "cosmos1seven"))->TotalLimit, core::BigInt(7));
  EXPECT_EQ(*kk.MigrateUnlimitedLimits(ctx), 0u);
}

TEST_F(KeeperStateTest, LedgerReportCountsMalformedRows) {
  const TestKey key = MakeKey(0x82);
  Register(key, {}, 0, 0);
  chain::Context ctx = chain_.Ctx();
  auto st = keeper().store(ctx);
  // Written straight to the store, since SetAllowance takes a typed record. These two bytes do not
  // decode as an allowance; the report counts the row and goes on instead of failing.
  ASSERT_TRUE(st.Set(AllowanceStoreKey("cosmos1broken"), core::Bytes{0xff, 0xff}).has_value());
  auto r = keeper().BuildLedgerReport(ctx);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->active_keys, 1u);
  EXPECT_EQ(r->malformed_rows, 1u);
  EXPECT_FALSE(r->balanced);
  // One registration has been paid, so the pool holds exactly one register fee.
  EXPECT_EQ(r->fee_pool_balance, chain::Int(100'000'000'000'000'000));
  // The damaged record reads as missing and is left out of walks.
  EXPECT_FALSE(keeper().GetAllowance(ctx, "cosmos1broken")->has_value());
  // A default-constructed keeper has neither a bank nor a fee denom, and the report must return an
  // error instead of using them.
  Keeper bankless;
  auto refused = bankless.BuildLedgerReport(ctx);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "agentkey ledger requires a bank keeper and fee denom");
}

TEST_F(KeeperStateTest, DelegatedCheckRefusals) {
  const TestKey key = MakeKey(0x83);
  // The limits of 100 leave room for the send of 10, so the refusals below come from the key, the
  // sender, the message type or the expiry, not from the amount.
  Register(key, {"transfer_funds"}, 100, 100);
  chain::Context ctx = chain_.Ctx();
  const cosmos::bank::v1beta1::MsgSend send = Send(master_, Account(0x22), 10);

  auto unknown = keeper().SpendForAuthz(ctx, "cosmos1nobody", send);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().Is(ErrorKindOf(kErrAgentKeyNotFound)));

  // The key exists and the amount fits; what is wrong is that the coins would leave an account
  // other than the key's master.
  auto stranger = keeper().SpendForAuthz(ctx, key.address, Send(Account(0x33), Account(0x22), 1));
  ASSERT_FALSE(stranger.has_value());
  EXPECT_NE(stranger.error().Text().find("is not the agent key owner"), std::string::npos);

  v1::MsgSetTokenMode not_grantable;
  auto nope = keeper().SpendForAuthz(ctx, key.address, not_grantable);
  ASSERT_FALSE(nope.has_value());
  EXPECT_TRUE(nope.error().Is(ErrorKindOf(kErrPermissionDenied)));

  // An expired key is refused with 1204 at its expiry second.
  auto found = keeper().FindKey(ctx, key.address);
  ASSERT_TRUE(found.has_value() && found->has_value());
  v1::AgentKey stored = **found;
  // An expiry equal to the block time already counts as expired. SetKey writes it directly because
  // an update transaction refuses an expiry that is not in the future.
  stored.ExpiresAtUnix = ctx.BlockTime();
  ASSERT_TRUE(keeper().SetKey(ctx, stored).has_value());
  auto expired = keeper().SpendForAuthz(ctx, key.address, send);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().Text(), "agent key expired");
  EXPECT_TRUE(expired.error().Is(ErrorKindOf(kErrAgentKeyExpired)));
}

}  // namespace
}  // namespace zelk::agentkey::testing
