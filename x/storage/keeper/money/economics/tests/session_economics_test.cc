/*
 * Covers the money of upload sessions: the fee terms read for a session, the check of its agent's
 * key, and the funds from opening to close. Budgets move from the owner into the module account,
 * and the gas part goes on to an account derived from the session id, from which the agent gets a
 * fee allowance. Intent charges pass service fees to the fee pool, and the close sends what is
 * left back to the owner. The last test makes these calls in that order on one chain, since each
 * spends what the earlier ones left there.
 */
#include <gtest/gtest.h>

#include "platform/chain/any.h"
#include "proto/cosmos/feegrant/v1beta1/feegrant.zpb.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/session_economics.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"
#include "x/storage/types/records/state_session.h"

namespace zelk::storage::keeper::econtest {
namespace {

TEST(EconomicsSessionTest, SnapshotAndPolicyRangeRefusals) {
  struct Case {
    const char* name;
    uint32_t early_termination_bps;
    std::string snapshot_error;  // empty: accepted
    std::string policy_error;
  };
  // The two readers have different limits. The snapshot only needs the rate to fit 16 bits, so
  // 20000 passes it and 70000 does not; the policy refuses anything above 10000. The cases sit on
  // both sides of each limit, with 10001 and 10000 marking the exact edge.
  const std::vector<Case> cases = {
      {"beyond 16 bits", 70000, "storage share 70000 exceeds uint16",
       "storage rate 70000 exceeds 10000 bps"},
      {"beyond 10000 bps", 20000, "", "storage rate 20000 exceeds 10000 bps"},
      {"one past 10000", 10001, "", "storage rate 10001 exceeds 10000 bps"},
      {"exactly 10000", 10000, "", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EconomicsChain chain;
    Params p = DefaultParams();
    p.EarlyTerminationFeeBps = tc.early_termination_bps;
    chain.StoreParams(p);
    chain::Context c = chain.Ctx();
    auto snapshot = SessionFeeSnapshot(chain.K(), c);
    auto policy = IntentPolicy(chain.K(), c);
    if (tc.snapshot_error.empty()) {
      ASSERT_TRUE(snapshot.has_value()) << snapshot.error().Text();
      EXPECT_EQ(snapshot->EarlyTerminationFeeBPS, tc.early_termination_bps);
      // The reserve, window and maximum duration are not set by the test and come from
      // DefaultParams, so a change to those defaults has to be made here too.
      EXPECT_EQ(snapshot->PermanentReserveBPS, 2000);
      EXPECT_EQ(snapshot->PermanentWindowSeconds, 946'080'000);
      EXPECT_EQ(snapshot->MaxIntentDurationSeconds, 3'153'600'000);
      EXPECT_EQ(*snapshot->ServiceFeeBundle, *p.ServiceFees.CreateIntent +
                                                 *p.ServiceFees.BatchCommit +
                                                 *p.ServiceFees.Finalize);
    } else {
      ASSERT_FALSE(snapshot.has_value());
      EXPECT_EQ(snapshot.error().Text(), tc.snapshot_error);
    }
    if (tc.policy_error.empty()) {
      ASSERT_TRUE(policy.has_value());
      // Only the last case gets here, which is why the rate can be a literal. Another accepted
      // rate would need the case's own value.
      EXPECT_EQ(policy->EarlyTerminationFeeBPS, 10000);
      EXPECT_EQ(policy->PermanentReserveBPS, 2000);
      EXPECT_EQ(policy->DurationSeconds, 0u);
    } else {
      ASSERT_FALSE(policy.has_value());
      EXPECT_EQ(policy.error().Text(), tc.policy_error);
    }
  }
}

TEST(EconomicsSessionTest, AgentKeysAreChecked) {
  EconomicsChain chain;
  const Address owner = Acct(1);
  const Address agent = Acct(2);
  chain::Context c = chain.Ctx(5000);
  // An empty agent address means a session without an agent and is accepted, with no key
  // registered at all.
  EXPECT_TRUE(ValidateSessionAgent(chain.K(), c, owner, Address{}).has_value());
  struct Case {
    const char* name;
    std::optional<AgentKeyView> key;
    std::string error;  // empty: accepted
  };
  const std::string a = Bech(agent);
  // The clock stands at 5000. A key is still good in the second it expires, so 5000 passes and
  // 4999 does not, and an expiry of -1 does not count as long past.
  const std::vector<Case> cases = {
      {"not registered", std::nullopt, "agent key " + a + " is not registered: invalid request"},
      {"other master", AgentKeyView{Bech(Acct(3)), "active", 0},
       "agent key " + a + " belongs to another master: invalid request"},
      {"expires now", AgentKeyView{Bech(owner), "active", 5000}, ""},
      {"expired a second ago", AgentKeyView{Bech(owner), "active", 4999},
       "agent key " + a + " expired at 4999: invalid request"},
      {"never expires", AgentKeyView{Bech(owner), "active", -1}, ""},
      {"revoked", AgentKeyView{Bech(owner), "revoked", 0},
       "agent key " + a + " is revoked: invalid request"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The registry belongs to the chain shared by all cases, so the previous key must go;
    // otherwise a case without a key would find an old one.
    chain.agent_keys.keys.clear();
    if (tc.key) chain.agent_keys.keys[a] = *tc.key;
    auto got = ValidateSessionAgent(chain.K(), c, owner, agent);
    if (tc.error.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), tc.error);
    }
  }
}

TEST(EconomicsSessionTest, SessionMoneyFromOpeningToClose) {
  EconomicsChain chain;
  const Address owner = Acct(1);
  const Address agent = Acct(2);
  Hash session_id{};
  session_id.fill(0x5E);
  const Address gas_account = UploadSessionGasAccount(session_id);
  chain.Fund(owner, 1000);
  chain::Context c = chain.Ctx();

  auto zero_fee = ChargeSessionCreate(chain.K(), c, owner, core::BigInt(0), core::BigInt(1));
  ASSERT_FALSE(zero_fee.has_value());
  EXPECT_EQ(zero_fee.error().Text(), "invalid session budgets: invalid request");
  // Both budgets, 600 for intents and 100 for gas, are taken in one charge: the owner keeps 300
  // and the module account holds 700.
  ASSERT_TRUE(ChargeSessionCreate(chain.K(), c, owner, core::BigInt(600), core::BigInt(100))
                  .has_value());
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 700);

  // A refused grant leaves the gas in escrow.
  chain.feegrant.Failures().FailOn("GrantAllowance", core::Error::New("no grants today"));
  auto refused = FundSessionGas(chain.K(), c, session_id, agent, core::BigInt(100), kChainTime + 9000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "grant session gas: no grants today: invalid request");
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 700);
  chain.feegrant.Failures().ClearAll();

  // The same call succeeds once the injected failure is cleared, so the refused attempt left
  // nothing behind that blocks a retry. The gas moves from the module account, leaving 600 there.
  auto funded = FundSessionGas(chain.K(), c, session_id, agent, core::BigInt(100), kChainTime + 9000);
  ASSERT_TRUE(funded.has_value()) << funded.error().Text();
  EXPECT_EQ(*funded, gas_account);
  EXPECT_EQ(chain.Balance(gas_account), 100);
  auto allowance = chain.feegrant.GetAllowance(c, gas_account, agent);
  ASSERT_TRUE(allowance.has_value());
  auto basic = chain::UnpackAnyAs<cosmos::feegrant::v1beta1::BasicAllowance>(*allowance);
  ASSERT_TRUE(basic.has_value());
  // The allowance runs one day, 86400 s, beyond the expiry handed to FundSessionGas.
  EXPECT_EQ(basic->Expiration->Seconds, kChainTime + 9000 + 86400);

  auto negative = ChargeSessionIntent(chain.K(), c, core::BigInt(-1), core::BigInt(1));
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().Text(), "invalid session intent charge: invalid request");
  // Unlike the intent charge above, a renewal with a negative first amount and a zero second one
  // succeeds. The 560 checked below shows that it moved nothing.
  EXPECT_TRUE(ChargeSessionRenew(chain.K(), c, Hash{}, core::BigInt(-1), core::BigInt(0))
                  .has_value());
  // Only the service fee of 40 leaves the module account, 600 - 40 = 560; the 200 for storage
  // stays there. The pool account's balance and the StorageFeePool ledger must both show the 40.
  // The event names the module as payer, because the money comes from escrow and not from the
  // owner.
  ASSERT_TRUE(ChargeSessionIntent(chain.K(), c, core::BigInt(200), core::BigInt(40)).has_value());
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 560);
  EXPECT_EQ(chain.ModuleBalance("storagev2_fee_pool"), 40);
  EXPECT_EQ(chain.Pools().StorageFeePool, core::BigInt(40));
  auto fee_events = chain.EventsOf("ostrel.storage.service_fee");
  ASSERT_EQ(fee_events.size(), 1u);
  EXPECT_EQ(Attr(fee_events[0], "payer"), "storagev2");

  // The agent spent 30 of its gas; the allowance is gone already.
  auto gas = *chain::Coins::Of(kDenom, chain::Int(30));
  ASSERT_TRUE(chain.bank.SendCoins(c, gas_account, Acct(0x99), gas).has_value());
  // With the allowance already revoked, the close below must cope with finding none to revoke;
  // otherwise the remaining gas could not be returned.
  ASSERT_TRUE(chain.feegrant.RevokeAllowance(c, gas_account, agent).has_value());
  auto no_agent = CloseSessionEscrow(chain.K(), c, owner, gas_account, Address{},
                                     core::BigInt(360));
  ASSERT_FALSE(no_agent.has_value());
  EXPECT_EQ(no_agent.error().Text(), "gas account has no bound agent: invalid request");
  // The 360 is the intent budget left after one charge, 600 - 200 - 40, and the call returns the
  // unspent gas, 100 - 30 = 70. The owner ends with 300 + 360 + 70 = 730, and the module keeps the
  // 200 charged for the intent's storage.
  auto closed = CloseSessionEscrow(chain.K(), c, owner, gas_account, agent, core::BigInt(360));
  ASSERT_TRUE(closed.has_value()) << closed.error().Text();
  EXPECT_EQ(*closed, 70);
  EXPECT_EQ(chain.Balance(owner), 300 + 360 + 70);
  EXPECT_EQ(chain.Balance(gas_account), 0);
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 200);
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
