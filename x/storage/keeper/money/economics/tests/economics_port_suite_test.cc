// The contract of the economics port that every implementation keeps, run on the keeper's own
// economics over the framework's bank and on the fake that the keeper's other tests stand on:
// fresh ledgers read as zero, what is written reads back, a settlement's arithmetic, event and
// refusals, and the refusals of the stake methods.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"

namespace zelk::storage::keeper::econtest {
namespace {

// The keeper's own economics on a chain with a bank.
class KeeperEconomicsSide {
 public:
  EconomicsKeeper& Port() { return *chain_.economics; }
  // Money a settlement draws on: the module account's escrow. Before the first Ctx().
  void Escrow(int64_t amount) { chain_.FundModule("storagev2", core::BigInt(amount)); }
  chain::Context& Ctx() {
    // Made on first use rather than in the constructor, which leaves a test room to call Escrow
    // beforehand, and then kept, so that the port calls of a test share one context.
    if (!ctx_) ctx_ = chain_.Ctx();
    return *ctx_;
  }
  const std::vector<chain::Event>& Events() const { return chain_.events.Events(); }

 private:
  EconomicsChain chain_;
  std::optional<chain::Context> ctx_;
};

// The fake of the keeper tests, on the harness's context.
class FakeEconomicsSide {
 public:
  EconomicsKeeper& Port() { return harness_.economics; }
  void Escrow(int64_t) {}  // the fake moves no coins
  chain::Context& Ctx() { return harness_.ctx; }
  const std::vector<chain::Event>& Events() const { return harness_.events.Events(); }

 private:
  fakes::KeeperHarness harness_;
};

// Runs each test below once per side. A side has to offer Port, Escrow, Ctx and Events, and
// another implementation joins by being added to Sides. gtest builds a new fixture for each test,
// so no ledger carries over from one to the next.
template <typename Side>
class EconomicsPortSuite : public ::testing::Test {
 protected:
  Side side_;
};

using Sides = ::testing::Types<KeeperEconomicsSide, FakeEconomicsSide>;
class SideNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    // gtest puts this name in place of the type's index, so a failure shows which side broke. Any
    // type but the first comes out as "Fake", so a third side would need a branch of its own.
    return std::is_same_v<T, KeeperEconomicsSide> ? "Keeper" : "Fake";
  }
};
TYPED_TEST_SUITE(EconomicsPortSuite, Sides, SideNames);

TYPED_TEST(EconomicsPortSuite, FreshLedgersReadAsZero) {
  // In a typed test the fixture is a dependent base class, so its member is found only through
  // this->.
  EconomicsKeeper& port = this->side_.Port();
  chain::Context& ctx = this->side_.Ctx();
  auto pools = port.GetRewardPools(ctx);
  ASSERT_TRUE(pools.has_value()) << pools.error().Text();
  EXPECT_EQ(*pools, ZeroRewardPools());
  auto budget = port.GetEpochMiningBudget(ctx);
  ASSERT_TRUE(budget.has_value()) << budget.error().Text();
  EXPECT_EQ(*budget, ZeroEpochMiningBudget());
  auto emission = port.GetEmissionPools(ctx);
  ASSERT_TRUE(emission.has_value()) << emission.error().Text();
  EXPECT_EQ(*emission, ZeroEmissionPools());
  auto epoch = port.GetEpochState(ctx);
  ASSERT_TRUE(epoch.has_value()) << epoch.error().Text();
  // The epoch state has no zero value to compare with: an unset one is a successful read with
  // found false.
  EXPECT_FALSE(epoch->found);
}

TYPED_TEST(EconomicsPortSuite, LedgersReadBackWhatWasWritten) {
  EconomicsKeeper& port = this->side_.Port();
  chain::Context& ctx = this->side_.Ctx();
  // Five different values, so that a swapped or dropped field shows. The last is beyond 64 bits
  // and would not survive an implementation that narrows amounts.
  const RewardPools pools{core::BigInt(1), core::BigInt(22), core::BigInt(333), core::BigInt(4444),
                          Big("55555555555555555555555")};
  ASSERT_TRUE(port.SetRewardPools(ctx, pools).has_value());
  auto got_pools = port.GetRewardPools(ctx);
  ASSERT_TRUE(got_pools.has_value()) << got_pools.error().Text();
  EXPECT_EQ(*got_pools, pools);

  const EpochMiningBudget budget{"epoch-7", core::BigInt(900), core::BigInt(100)};
  ASSERT_TRUE(port.SetEpochMiningBudget(ctx, budget).has_value());
  auto got_budget = port.GetEpochMiningBudget(ctx);
  ASSERT_TRUE(got_budget.has_value()) << got_budget.error().Text();
  EXPECT_EQ(*got_budget, budget);

  const EmissionPools emission{core::BigInt(10), core::BigInt(20), core::BigInt(30),
                               core::BigInt(40)};
  ASSERT_TRUE(port.SetEmissionPools(ctx, emission).has_value());
  auto got_emission = port.GetEmissionPools(ctx);
  ASSERT_TRUE(got_emission.has_value()) << got_emission.error().Text();
  EXPECT_EQ(*got_emission, emission);
}

// 10,007 locked, 7 of it reserved: of the 10,000 left the shares take 10 %, 5 % and 2.5 %,
// the miners 8,250.
FinalizeSettlement SuiteSettlement() {
  FinalizeSettlement s;
  s.LockedFee = core::BigInt(10'007);
  s.PermanentReserve = core::BigInt(7);
  // With 10,000 left after the reserve, one basis point is exactly one unit, so no share is
  // rounded: 10,000 - 1,000 - 500 - 250 = 8,250.
  s.MinerPool = core::BigInt(8'250);
  s.FoundationShareBps = 1'000;
  s.ValidatorShareBps = 500;
  s.RetrievalShareBps = 250;
  return s;
}

// An absent key gives nullopt, which equals no text, so a missing attribute fails a comparison
// instead of passing for an empty one.
std::optional<std::string> AttributeOf(const chain::Event& e, std::string_view key) {
  for (const auto& a : e.attributes) {
    if (a.key == key) return a.value;
  }
  return std::nullopt;
}

TYPED_TEST(EconomicsPortSuite, SettlementPaysTheLockedFeeAndSaysWhereItWent) {
  // Escrows exactly the locked fee, and does so before the context is taken.
  this->side_.Escrow(10'007);
  EconomicsKeeper& port = this->side_.Port();
  chain::Context& ctx = this->side_.Ctx();
  auto settled = port.SettleFinalize(ctx, "intent-9", SuiteSettlement());
  ASSERT_TRUE(settled.has_value()) << settled.error().Text();
  // The paid fee includes the reserve: 7 + 8,250 + 1,000 + 500 + 250 = 10,007, which leaves
  // nothing to refund.
  EXPECT_EQ(settled->paid_fee, core::BigInt(10'007));
  EXPECT_EQ(settled->refunded_fee, core::BigInt(0));
  std::vector<chain::Event> settled_events;
  for (const chain::Event& e : this->side_.Events()) {
    // Only the settlement's own type is counted, so other events on either side don't disturb the
    // check for exactly one.
    if (e.type == "ostrel.storage_fee_settled") settled_events.push_back(e);
  }
  ASSERT_EQ(settled_events.size(), 1u);
  const chain::Event& e = settled_events.front();
  EXPECT_EQ(AttributeOf(e, "intent_id"), "intent-9");
  EXPECT_EQ(AttributeOf(e, "paid_fee"), "10007");
  EXPECT_EQ(AttributeOf(e, "permanent_reserve"), "7");
  EXPECT_EQ(AttributeOf(e, "pending_miner_release"), "8250");
}

TYPED_TEST(EconomicsPortSuite, SettlementRefusals) {
  // Far more than the 10,007 a settlement locks, so a refusal below comes from the settlement's
  // numbers and not from a lack of money.
  this->side_.Escrow(1'000'000);
  EconomicsKeeper& port = this->side_.Port();
  chain::Context& ctx = this->side_.Ctx();
  struct Case {
    const char* name;
    FinalizeSettlement settlement;
    std::string text;  // what the error's text starts with
  };
  std::vector<Case> cases;
  {
    Case c{"reserve above the locked fee", SuiteSettlement(), "invalid finalize settlement"};
    // One above the locked 10,007, so the part left to share out would be -1.
    c.settlement.PermanentReserve = core::BigInt(10'008);
    cases.push_back(c);
  }
  {
    Case c{"shares above the whole", SuiteSettlement(), "invalid finalize settlement"};
    // 8,501 + 1,000 + 500 = 10,001 basis points, one more than the whole.
    c.settlement.RetrievalShareBps = 8'501;
    cases.push_back(c);
  }
  {
    Case c{"negative locked fee", SuiteSettlement(), "invalid finalize settlement"};
    c.settlement.LockedFee = core::BigInt(-1);
    cases.push_back(c);
  }
  {
    Case c{"miner pool off by one", SuiteSettlement(),
           "miner pool 8250 does not match settlement 8251"};
    // The expected text names the computed 8,250 first and the given 8,251 second.
    c.settlement.MinerPool = core::BigInt(8'251);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settled = port.SettleFinalize(ctx, "intent-9", c.settlement);
    ASSERT_FALSE(settled.has_value());
    // Only the start of the text is compared, so whatever follows it may differ between the sides.
    EXPECT_TRUE(settled.error().Text().starts_with(c.text)) << settled.error().Text();
  }
  // Checked once after the loop, which covers all the cases, as they run on the same context: a
  // refused settlement must not announce itself as settled.
  for (const chain::Event& e : this->side_.Events()) {
    EXPECT_NE(e.type, "ostrel.storage_fee_settled");
  }
}

TYPED_TEST(EconomicsPortSuite, StakeMethodsRefuseAmountsOutOfRange) {
  EconomicsKeeper& port = this->side_.Port();
  chain::Context& ctx = this->side_.Ctx();
  for (const Amount& amount : {Amount(core::BigInt(0)), Amount(core::BigInt(-3)), Amount()}) {
    // An absent amount has no text of its own to print, hence the word.
    SCOPED_TRACE(amount ? amount->str() : "absent");
    auto escrowed = port.EscrowMinerStake(ctx, Acct(4), amount);
    ASSERT_FALSE(escrowed.has_value());
    // Account 4 is never funded, yet the text must be about the amount, so the range is checked
    // before the balance matters.
    EXPECT_TRUE(escrowed.error().Text().starts_with("invalid miner stake amount"))
        << escrowed.error().Text();
  }
  // Escrow refuses zero but a payout accepts it, so the refusal here starts at -1.
  auto paid = port.PayOutMinerStake(ctx, Acct(4), core::BigInt(-1));
  ASSERT_FALSE(paid.has_value());
  EXPECT_TRUE(paid.error().Text().starts_with("invalid miner payout amount"))
      << paid.error().Text();
  // Paying out nothing is no error.
  EXPECT_TRUE(port.PayOutMinerStake(ctx, Acct(4), core::BigInt(0)).has_value());
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
