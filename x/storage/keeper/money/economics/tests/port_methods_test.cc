// The miner-registry and assurance operations of the economics port, called through the port
// itself on the keeper's own economics over the framework's bank fake.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"

namespace zelk::storage::keeper::econtest {
namespace {

EconomicsKeeper& Port(EconomicsChain& chain) { return *chain.economics; }

// Writes raw bytes under a store key without going through an encoder, so a test can plant rows
// that do not decode. It returns void because ASSERT_TRUE can only be used in a void function; a
// failed assertion leaves this helper, not the test that called it.
void PutRaw(EconomicsChain& chain, const core::Bytes& key, const core::Bytes& value) {
  chain::Context c = chain.Ctx();
  auto store = chain.K().store(c);
  ASSERT_TRUE(store.Set(key, value).has_value());
}

TEST(EconomicsPortTest, MinerPolicyGivesTheStoredMinerTerms) {
  EconomicsChain chain;
  Params p = DefaultParams();
  p.MinMinerStake = core::BigInt(777);
  p.MinMinerCapacityBytes = 1'234'567;
  p.ServiceFees.MinerRegister = core::BigInt(11);
  p.ServiceFees.MinerAdjust = core::BigInt(12);
  p.ServiceFees.MinerDeregister = std::nullopt;
  p.MinerCooldownSeconds = 3'600;
  chain.StoreParams(p);
  chain::Context c = chain.Ctx();
  auto terms = Port(chain).MinerPolicy(c);
  ASSERT_TRUE(terms.has_value()) << terms.error().Text();
  EXPECT_EQ(terms->min_stake, core::BigInt(777));
  EXPECT_EQ(terms->min_capacity_bytes, 1'234'567u);
  EXPECT_EQ(terms->register_fee, 11);
  EXPECT_EQ(terms->adjust_fee, 12);
  EXPECT_EQ(terms->deregister_fee, 0);  // an unset fee is zero
  EXPECT_EQ(terms->cooldown_seconds, 3'600);
}

// The expected text is taken from GetParams on the same context rather than spelled out. The test
// therefore survives a change of wording in the parameter reader, but fails as soon as MinerPolicy
// adds a prefix of its own or falls back to default terms.
TEST(EconomicsPortTest, MinerPolicyGivesTheParameterReadErrorUnchanged) {
  EconomicsChain chain;
  PutRaw(chain, ParamsKey(), core::Bytes{0xFF, 0xFF, 0xFF});
  chain::Context c = chain.Ctx();
  auto read = GetParams(chain.K(), c);
  ASSERT_FALSE(read.has_value());
  auto terms = Port(chain).MinerPolicy(c);
  ASSERT_FALSE(terms.has_value());
  EXPECT_EQ(terms.error().Text(), read.error().Text());
}

// Follows 100 through both directions: escrowing 60 leaves 40 with the miner and 60 in the module
// account, and paying out 25 gives 65 and 35. The payout of zero has to succeed and move nothing,
// whereas an escrow of zero is refused in the next test.
TEST(EconomicsPortTest, StakesMoveThroughThePort) {
  EconomicsChain chain;
  chain.Fund(Acct(4), 100);
  chain::Context c = chain.Ctx();
  ASSERT_TRUE(Port(chain).EscrowMinerStake(c, Acct(4), core::BigInt(60)).has_value());
  EXPECT_EQ(chain.Balance(Acct(4)), 40);
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 60);
  ASSERT_TRUE(Port(chain).PayOutMinerStake(c, Acct(4), core::BigInt(25)).has_value());
  ASSERT_TRUE(Port(chain).PayOutMinerStake(c, Acct(4), core::BigInt(0)).has_value());
  EXPECT_EQ(chain.Balance(Acct(4)), 65);
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 35);
}

// All cases run against one chain, which works because each of them must be refused without moving
// money. The balances of 10 and 5 set at the start are what the limits are measured against, and
// they are checked again after the loop. A case that succeeded would upset the ones after it.
TEST(EconomicsPortTest, RefusalsOfTheMoneyMethods) {
  EconomicsChain chain;
  chain.Fund(Acct(4), 10);
  chain.FundModule("storagev2", 5);
  chain::Context c = chain.Ctx();
  EconomicsKeeper& port = Port(chain);
  struct Case {
    const char* name;
    std::function<core::Status()> call;
    std::string text;
  };
  // The amounts sit one past what is held: 11 against the miner's 10, and 6 against the module's
  // 5. The escrow refusal ends in "insufficient funds" twice and the payout refusals once, so the
  // full texts also pin which calls wrap the bank's error. The lambdas capture by reference and
  // must not outlive this test.
  const std::vector<Case> cases = {
      {"zero stake", [&] { return port.EscrowMinerStake(c, Acct(4), core::BigInt(0)); },
       "invalid miner stake amount: invalid request"},
      {"unset stake", [&] { return port.EscrowMinerStake(c, Acct(4), std::nullopt); },
       "invalid miner stake amount: invalid request"},
      {"stake beyond the balance",
       [&] { return port.EscrowMinerStake(c, Acct(4), core::BigInt(11)); },
       "spendable balance 10aost is smaller than 11aost: insufficient funds: insufficient "
       "funds"},
      {"negative payout", [&] { return port.PayOutMinerStake(c, Acct(4), core::BigInt(-1)); },
       "invalid miner payout amount: invalid request"},
      {"unset payout", [&] { return port.PayOutMinerStake(c, Acct(4), std::nullopt); },
       "invalid miner payout amount: invalid request"},
      {"payout beyond the escrow",
       [&] { return port.PayOutMinerStake(c, Acct(4), core::BigInt(6)); },
       "spendable balance 5aost is smaller than 6aost: insufficient funds"},
      {"int payout beyond the escrow",
       [&] { return port.PayOutInt(c, Acct(4), core::BigInt(6)); },
       "spendable balance 5aost is smaller than 6aost: insufficient funds"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = tc.call();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), tc.text);
  }
  EXPECT_EQ(chain.Balance(Acct(4)), 10);
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 5);
}

// PayOutInt treats zero, negative and unset amounts as nothing to pay and reports success, where
// PayOutMinerStake refuses the negative and unset ones. A caller that needs such amounts rejected
// cannot rely on PayOutInt for it.
TEST(EconomicsPortTest, PayOutIntPaysOnlyPositiveAmounts) {
  EconomicsChain chain;
  chain.FundModule("storagev2", 50);
  chain::Context c = chain.Ctx();
  struct Case {
    const char* name;
    Amount amount;
    core::BigInt balance_after;
  };
  // The balances are running totals on one account, so the order of the cases matters: 20 after
  // the first, still 20 through the three that pay nothing, then 20 + 30 = 50. That last payment
  // empties the module account.
  const std::vector<Case> cases = {
      {"positive", core::BigInt(20), core::BigInt(20)},
      {"zero", core::BigInt(0), core::BigInt(20)},
      {"negative", core::BigInt(-3), core::BigInt(20)},
      {"unset", std::nullopt, core::BigInt(20)},
      {"the rest", core::BigInt(30), core::BigInt(50)},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto paid = Port(chain).PayOutInt(c, Acct(7), tc.amount);
    ASSERT_TRUE(paid.has_value()) << paid.error().Text();
    EXPECT_EQ(chain.Balance(Acct(7)), tc.balance_after);
  }
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 0);
}

// Three states of one key are told apart: no row gives success with found false and a default
// value, a good row comes back equal to what was encoded, and a short row is an error. A caller
// must check found before using the value.
TEST(EconomicsPortTest, EpochStateIsReadFromItsKey) {
  EconomicsChain chain;
  {
    chain::Context c = chain.Ctx();
    auto none = Port(chain).GetEpochState(c);
    ASSERT_TRUE(none.has_value()) << none.error().Text();
    EXPECT_FALSE(none->found);
    EXPECT_EQ(none->value, EpochState{});
  }
  const EpochState open{2, "epoch_3", 3, kChainTime - 60};
  PutRaw(chain, EpochStateKey(), *EncodeEpochState(open));
  {
    chain::Context c = chain.Ctx();
    auto got = Port(chain).GetEpochState(c);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_TRUE(got->found);
    EXPECT_EQ(got->value, open);
  }
  // Nineteen bytes is one below the least accepted width of 20. The error gains an "epoch state:"
  // prefix on its way through the port and must still match ErrInvalidEpochState, so callers can
  // test its kind instead of its text.
  PutRaw(chain, EpochStateKey(), core::Bytes(19, 0));
  chain::Context c = chain.Ctx();
  auto bad = Port(chain).GetEpochState(c);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "epoch state: invalid epoch state: width 19, want at least 20");
  EXPECT_TRUE(bad.error().Is(ErrInvalidEpochState()));
}

TEST(EconomicsPortTest, RewardPoolsRoundTripThroughThePort) {
  EconomicsChain chain;
  chain::Context c = chain.Ctx();
  auto empty = Port(chain).GetRewardPools(c);
  ASSERT_TRUE(empty.has_value()) << empty.error().Text();
  EXPECT_EQ(*empty, ZeroRewardPools());

  // Five different amounts, so a field that is dropped or swapped with another in the encoding
  // cannot compare equal.
  RewardPools pools{core::BigInt(1), core::BigInt(22), core::BigInt(333), core::BigInt(4444),
                    core::BigInt(55555)};
  ASSERT_TRUE(Port(chain).SetRewardPools(c, pools).has_value());
  EXPECT_EQ(chain.Pools(), pools);  // read back from the store itself
  auto back = Port(chain).GetRewardPools(c);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, pools);

  // A single negative pool is enough to have the whole ledger refused. The other four fields keep
  // their valid values, so the refusal can only come from this one.
  RewardPools negative = pools;
  negative.SlashedCompensation = core::BigInt(-1);
  EXPECT_FALSE(Port(chain).SetRewardPools(c, negative).has_value());
  EXPECT_EQ(chain.Pools(), pools);  // a refused write leaves the stored ledger

  // These bytes are present but do not decode as a ledger. The read has to fail here instead of
  // answering with zero pools as it does when the row is absent; otherwise damaged accounts would
  // look like empty ones.
  PutRaw(chain, RewardPoolsKey(), core::Bytes{0x00, 0x02});
  chain::Context after = chain.Ctx();
  auto bad = Port(chain).GetRewardPools(after);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(ErrInvalidRewardPools()));
}

TEST(EconomicsPortTest, CollectionFeesAndEnvelopeCapComeFromTheParameters) {
  EconomicsChain chain;
  Params p = DefaultParams();
  p.ServiceFees.CollectionCreate = core::BigInt(40);
  p.ServiceFees.AppendRecord = std::nullopt;
  p.DelegatedEnvelopeMaxExpirySeconds = 86'400;
  chain.StoreParams(p);
  chain::Context c = chain.Ctx();
  auto fees = Port(chain).CollectionServiceFees(c);
  ASSERT_TRUE(fees.has_value()) << fees.error().Text();
  EXPECT_EQ(fees->create, core::BigInt(40));
  EXPECT_EQ(fees->append, core::BigInt(0));  // an unset fee is zero
  auto cap = Port(chain).DelegatedEnvelopeMaxExpiry(c);
  ASSERT_TRUE(cap.has_value()) << cap.error().Text();
  EXPECT_EQ(*cap, 86'400);

  // The negative cap does reach the store, and the refusal is seen when the cap is read. Only the
  // phrase is searched for, so the text around it is free to change.
  p.DelegatedEnvelopeMaxExpirySeconds = -1;
  chain.StoreParams(p);
  chain::Context c2 = chain.Ctx();
  auto refused = Port(chain).DelegatedEnvelopeMaxExpiry(c2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Text().find("delegated envelope max expiry is negative"),
            std::string::npos)
      << refused.error().Text();
}

// A charge of 30 takes the payer from 100 to 70 and puts 30 in the fee pool account, not in the
// module's main account. Zero is accepted as a free service and moves nothing, while an unset or
// negative fee is refused, unlike in PayOutInt.
TEST(EconomicsPortTest, CollectionChargesMoveThePayersFeeIntoTheFeePool) {
  EconomicsChain chain;
  chain.Fund(Acct(5), 100);
  chain::Context c = chain.Ctx();
  ASSERT_TRUE(Port(chain).ChargeCollectionService(c, Acct(5), core::BigInt(30)).has_value());
  EXPECT_EQ(chain.Balance(Acct(5)), 70);
  EXPECT_EQ(chain.ModuleBalance("storagev2_fee_pool"), 30);
  ASSERT_TRUE(Port(chain).ChargeCollectionService(c, Acct(5), core::BigInt(0)).has_value());
  EXPECT_EQ(chain.Balance(Acct(5)), 70);
  // Amount{} is an unset amount, which differs from zero: the charge just above accepts zero, and
  // this one must be refused.
  for (const Amount& bad : {Amount{}, Amount{core::BigInt(-1)}}) {
    auto refused = Port(chain).ChargeCollectionService(c, Acct(5), bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), "invalid collection service fee: invalid request");
  }
  EXPECT_EQ(chain.Balance(Acct(5)), 70);
  EXPECT_EQ(chain.ModuleBalance("storagev2_fee_pool"), 30);
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
