/*
 * Drives the three settlements of escrowed storage fees against a test chain: at finalisation, on
 * ending before finalisation, and on early termination after it. The tests put money into the
 * storagev2 module account, set up parameters, pools or an intent to match, call the settlement,
 * then read bank balances, the reward pools ledger and the emitted events. Bank money and ledger
 * must be prepared together, because a settlement is refused when the escrow or the pending miner
 * release cannot cover it. When an intent or deal is ended, the returned refund is a figure for
 * the caller to pay out; the settlement itself moves just the fee.
 */
#include <gtest/gtest.h>

#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/settlement.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"

namespace zelk::storage::keeper::econtest {
namespace {

TEST(EconomicsSettlementTest, FinalizeSettlesSharesPoolAndReserve) {
  EconomicsChain chain;
  chain.FundModule("storagev2", core::BigInt(10001));
  {
    chain::Context c = chain.Ctx();
    auto store = chain.K().store(c);
    // The retrieval share is paid to the address stored under this key, so the row has to exist
    // before SettleFinalize runs for the 300 to land on account 0x52. The validator share needs no
    // such row, as it goes to the fee_collector module account.
    ASSERT_TRUE(store.Set(RetrievalAddressKey(), core::AsBytes(Bech(Acct(0x52)))).has_value());
  }
  chain::Context c = chain.Ctx();
  // The miner pool given here must equal what the split leaves. A 300 bps share of 10001 is 300.03
  // and rounds down to 300, so 10001 - 300 - 300 = 9401, and the odd unit stays with the miners.
  FinalizeSettlement s{core::BigInt(10001), core::BigInt(0), core::BigInt(9401), 0, 300, 300};
  auto settled = SettleFinalize(chain.K(), c, "ab", s);
  ASSERT_TRUE(settled.has_value()) << settled.error().Text();
  EXPECT_EQ(*settled->paid_fee, 10001);
  EXPECT_EQ(*settled->refunded_fee, 0);
  EXPECT_EQ(chain.Balance(Acct(0x52)), 300);
  EXPECT_EQ(chain.ModuleBalance("fee_collector"), 300);
  EXPECT_EQ(chain.ModuleBalance("storagev2"), 9401);
  // The pending release equals the 9401 still in the module account, so the ledger and the bank
  // agree on what is owed to the miners.
  EXPECT_EQ(chain.Pools().PendingMinerRelease, core::BigInt(9401));
  auto ev = chain.EventsOf("ostrel.storage_fee_settled");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(Attr(ev[0], "paid_fee"), "10001");
  EXPECT_EQ(Attr(ev[0], "pending_miner_release"), "9401");
  EXPECT_EQ(Attr(ev[0], "storage_fee_pool"), "0");
}

// The refusals share one chain holding 99, and the pools are compared with zero after the loop, so
// a refused settlement that booked anything would show there.
TEST(EconomicsSettlementTest, FinalizeRefusals) {
  EconomicsChain chain;
  chain.FundModule("storagev2", core::BigInt(99));
  chain::Context c = chain.Ctx();
  struct Case {
    const char* name;
    FinalizeSettlement s;
    std::string text;
  };
  // The first case adds up to 5000 + 5000 + 1 = 10001 bps, one over the limit. The second reserves
  // 11 out of a fee of 10. In the third the split leaves 5 for the miners while the caller gave no
  // pool, which prints as <nil>. The last has a matching pool, so it gets as far as the escrow
  // check and fails by one unit.
  const std::vector<Case> cases = {
      {"shares above 10000", {core::BigInt(10), core::BigInt(0), core::BigInt(0), 5000, 5000, 1},
       "invalid finalize settlement: invalid request"},
      {"reserve above the fee", {core::BigInt(10), core::BigInt(11), core::BigInt(0), 0, 0, 0},
       "invalid finalize settlement: invalid request"},
      {"absent pool against 5", {core::BigInt(5), core::BigInt(0), std::nullopt, 0, 0, 0},
       "miner pool 5 does not match settlement <nil>: storage module solvency mismatch"},
      {"escrow one short", {core::BigInt(100), core::BigInt(0), core::BigInt(100), 0, 0, 0},
       "storage solvency mismatch: finalize escrow 99 cannot cover locked fee 100"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = SettleFinalize(chain.K(), c, "ab", tc.s);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), tc.text);
  }
  EXPECT_EQ(chain.Pools(), ZeroRewardPools());
  // A permanent deal's whole fee as its reserve goes to the fund.
  auto whole = SettleFinalize(chain.K(), c, "ab",
                              {core::BigInt(99), core::BigInt(99), core::BigInt(0), 0, 300, 300});
  // The shares are taken from what is left after the reserve: 99 - 99 = 0, so both 300 bps rates
  // yield nothing and a miner pool of 0 matches. Taken from the full 99, each would round to 2 and
  // the pool would no longer match.
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(chain.Pools().PermanentFundRemaining, core::BigInt(99));
}

// The rate gives 1000 * 1000 / 10000 = 100, which is above the stored minimum of 50, so the fee is
// 100 and the refund 900. Receipts of 2 and 1 split the 100 into 67 and 33, with the unit lost to
// rounding going to miner 7, so the payouts still add up to the fee.
TEST(EconomicsSettlementTest, UnfinalizedFeeGoesToTheMinersByReceipts) {
  EconomicsChain chain;
  chain.FundModule("storagev2", core::BigInt(1000));
  Params p = DefaultParams();
  p.MinCancellationFee = core::BigInt(50);
  chain.StoreParams(p);
  chain::Context c = chain.Ctx();
  Intent intent;
  intent.LockedFee = core::BigInt(1000);
  intent.Policy.VoluntaryCancellationFeeBPS = 1000;
  auto got = SettleUnfinalized(chain.K(), c, "cd", intent, std::nullopt, true, {{7, 2}, {3, 1}},
                               {{7, Acct(0x77)}, {3, Acct(0x33)}});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got->refund, 900);
  EXPECT_EQ(*got->fee, 100);
  EXPECT_EQ(chain.Balance(Acct(0x33)), 33);
  EXPECT_EQ(chain.Balance(Acct(0x77)), 67);
  auto ev = chain.EventsOf("ostrel.storage_unfinalized_settled");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(Attr(ev[0], "refunded_fee"), "900");
  EXPECT_EQ(Attr(ev[0], "cancellation_fee"), "100");
  EXPECT_EQ(Attr(ev[0], "compensation_paid"), "100");
}

TEST(EconomicsSettlementTest, UnfinalizedEventReportsWhatReachedTheMiners) {
  EconomicsChain chain;
  chain.FundModule("storagev2", core::BigInt(1000));
  // Makes the payment to a miner's account fail inside the settlement. The settlement is still
  // expected to succeed, so a payout the bank refuses cannot block the ending of an intent.
  chain.bank.Failures().FailOn("SendCoinsFromModuleToAccount", core::Error::New("refused"));
  chain::Context c = chain.Ctx();
  Intent intent;
  intent.LockedFee = core::BigInt(1000);
  // The false passed below selects this rate, where the voluntary case above reads
  // VoluntaryCancellationFeeBPS. With a snapshot minimum of 0, the fee is the plain 10% of 1000.
  intent.Policy.CancellationFeeBPS = 1000;
  FeeSnapshot snapshot;
  snapshot.MinCancellationFee = core::BigInt(0);
  auto got = SettleUnfinalized(chain.K(), c, "cd", intent, snapshot, false, {{7, 2}, {3, 1}},
                               {{7, Acct(0x77)}, {3, Acct(0x33)}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got->fee, 100);
  // The refused 100 stays in the module's books as storage fee pool money. The event keeps the
  // same split: paid 0 plus retained 100 equals the cancellation fee.
  EXPECT_EQ(chain.Pools().StorageFeePool, core::BigInt(100));
  auto ev = chain.EventsOf("ostrel.storage_unfinalized_settled");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(Attr(ev[0], "cancellation_fee"), "100");
  EXPECT_EQ(Attr(ev[0], "compensation_paid"), "0");
  EXPECT_EQ(Attr(ev[0], "compensation_retained"), "100");
}

// The rate alone would give 30 * 1000 / 10000 = 3, the snapshot minimum raises that to 50, and the
// locked fee caps it at 30. With no receipts the minimum does not apply at all, and the fee is 0.
TEST(EconomicsSettlementTest, UnfinalizedEdgeCases) {
  EconomicsChain chain;
  chain::Context c = chain.Ctx();
  Intent intent;
  intent.LockedFee = core::BigInt(30);
  intent.Policy.VoluntaryCancellationFeeBPS = 1000;
  FeeSnapshot snapshot;
  snapshot.MinCancellationFee = core::BigInt(50);
  chain.FundModule("storagev2", core::BigInt(30));
  // No committed receipt: everything back, nothing emitted.
  auto none = SettleUnfinalized(chain.K(), c, "x", intent, snapshot, true, {{5, 0}}, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none->refund, 30);
  EXPECT_EQ(*none->fee, 0);
  // The cap wins over the minimum.
  auto capped = SettleUnfinalized(chain.K(), c, "x", intent, snapshot, true, {{5, 0}, {9, 3}},
                                  {{9, Acct(9)}});
  // Miner 5 has no entry in the address map, yet the call succeeds, because an address is needed
  // just for miners with committed receipts. Miner 9 has three, so leaving its address out makes
  // the next call an error.
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(*capped->fee, 30);
  EXPECT_EQ(*capped->refund, 0);
  auto missing = SettleUnfinalized(chain.K(), c, "x", intent, snapshot, true, {{9, 3}}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "miner 9 address is missing: invalid request");
}

TEST(EconomicsSettlementTest, EarlyTerminationChargesTheUnreleasedMoney) {
  struct Case {
    const char* name;
    int64_t unreleased;
    uint16_t rate;
    int64_t refund;
    int64_t fee;
  };
  const std::vector<Case> cases = {
      {"fee below the unreleased", 5000, 1000, 4000, 1000},
      {"fee capped", 500, 1000, 0, 500},
      {"no rate", 5000, 0, 5000, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new chain per case keeps the fee sink's balance and the event count from carrying over.
    EconomicsChain chain;
    chain.FundModule("storagev2", core::BigInt(6000));
    RewardPools pools = ZeroRewardPools();
    pools.PendingMinerRelease = core::BigInt(6000);
    chain.SetPools(pools);
    Intent intent;
    intent.PaidFee = core::BigInt(10000);
    DealReleaseTranche t;
    // The share is 100 larger than the unreleased amount and has 100 marked as released, so a
    // settlement that charged the whole share would miss the expected figures. For 5000 unreleased
    // it reads 5100 total, 100 released.
    t.Shares = {{1, core::BigInt(tc.unreleased + 100), core::BigInt(100)}};
    chain::Context c = chain.Ctx();
    auto got = TerminateFinalized(chain.K(), c, "ef", intent, {t}, tc.rate);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got->refund, tc.refund);
    // The rate applies to the paid fee, not to the unreleased money: 10000 * 1000 / 10000 = 1000,
    // capped at what is unreleased. With 500 unreleased the fee is therefore 500 and the refund 0.
    EXPECT_EQ(*got->fee, tc.fee);
    EXPECT_EQ(chain.Balance(Address{}), tc.fee);  // the fee sink
    // The whole unreleased amount leaves the pending release, fee and refund together, since
    // neither is owed to the miners any more.
    EXPECT_EQ(chain.Pools().PendingMinerRelease, core::BigInt(6000 - tc.unreleased));
    auto ev = chain.EventsOf("ostrel.storage_early_termination_settled");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(Attr(ev[0], "early_termination_fee"), std::to_string(tc.fee));
  }
  EconomicsChain chain;
  chain::Context c = chain.Ctx();
  DealReleaseTranche t;
  t.Shares = {{1, core::BigInt(10), core::BigInt(0)}};
  auto short_pool = TerminateFinalized(chain.K(), c, "ef", Intent{}, {t}, 0);
  ASSERT_FALSE(short_pool.has_value());
  EXPECT_EQ(short_pool.error().Text(),
            "pending miner release 0 cannot settle 10: storage module solvency mismatch");
  // With the share fully released there is nothing to settle, so the empty pool that refused the
  // previous call is enough here. The call succeeds with a zero fee and no event.
  t.Shares = {{1, core::BigInt(10), core::BigInt(10)}};
  auto done = TerminateFinalized(chain.K(), c, "ef", Intent{}, {t}, 1000);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done->fee, 0);
  EXPECT_TRUE(chain.EventsOf("ostrel.storage_early_termination_settled").empty());
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
