/*
 * Exercises the two sweeps that bring miners their deferred fees. Each test writes intents,
 * miners, pools and index rows straight into a test chain, runs a sweep at a chosen time and reads
 * the store and events back. The subsidy sweep moves money from the permanent fund into the
 * pending miner release pool by writing tranches, each with a release row of its own. The release
 * sweep visits rows that are due, pays every share up to its target for the current window, and
 * moves the row on or drops it after the last window. Pools, tranches, vesting liability and rows
 * must change together, so they are checked side by side.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/deal/lifecycle/deal_release_state.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/permanent_subsidy.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/release_schedule.h"
#include "x/storage/keeper/money/economics/release_sweep.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"

namespace zelk::storage::keeper::econtest {
namespace {

// Fills the whole hash with one byte, so different bytes name different deals.
Hash DealId(uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

// The target is cumulative and takes a window index counted from zero: of 100 in three windows, 33
// is due in window 0, 66 in window 1 and 100 in window 2, rounded down on the way. An index past
// the end stays at the full amount, and a zero amount or zero windows gives 0 instead of dividing
// by zero.
TEST(EconomicsReleaseTest, ReleaseScheduleFigures) {
  EXPECT_EQ(deferredReleaseTarget(0, 0, 3), 0);
  EXPECT_EQ(deferredReleaseTarget(100, 0, 0), 0);
  EXPECT_EQ(deferredReleaseTarget(100, 0, 3), 33);
  EXPECT_EQ(deferredReleaseTarget(100, 1, 3), 66);
  EXPECT_EQ(deferredReleaseTarget(100, 2, 3), 100);
  EXPECT_EQ(deferredReleaseTarget(100, 9, 3), 100);
  DealReleaseTranche t;
  t.StartUnix = 1000;
  t.EndUnix = 1300;
  t.ReleaseEpochSeconds = 100;
  struct Case {
    int64_t now;
    std::optional<int64_t> window;
  };
  // Elapsed time is rounded up to whole windows of 100 s from 1000. Nothing has elapsed at 1000,
  // so there is no window; 100 s gives window 0, 101 s already gives window 1, and 5000 is held at
  // the last index, 2.
  for (const Case& tc : std::vector<Case>{{1000, std::nullopt}, {1100, 0}, {1101, 1}, {5000, 2}}) {
    SCOPED_TRACE(tc.now);
    auto w = currentReleaseWindow(t, tc.now);
    ASSERT_EQ(w.has_value(), tc.window.has_value());
    if (w) {
      EXPECT_EQ(w->current, *tc.window);
      EXPECT_EQ(w->windows, 3);
    }
  }
  // A span that is not a multiple of the window length gets a further, shorter window: 301 s over
  // 100 s makes 4. Without it the last second would belong to no window.
  t.EndUnix = 1301;
  EXPECT_EQ(currentReleaseWindow(t, 1100)->windows, 4);
}

// A finalised deal whose one tranche of 100 pays miners 7 (60) and 9 (40) in three windows of
// 100 s from 1000, due at 1100, with `pending` in the pending miner release pool.
void StoreDueDeal(EconomicsChain& chain, const Hash& id, int64_t pending) {
  Intent intent;
  intent.Status = kIntentStatusFinalized;
  intent.ReleaseTrancheCount = 1;
  chain.StoreIntent(id, intent);
  chain.StoreMiner(7, Acct(0x47), 0);
  chain.StoreMiner(9, Acct(0x49), 0);
  // Starts the liability at zero, so what RequireVestingLiability returns after a sweep is exactly
  // what that sweep added.
  chain.InitVesting(0);
  RewardPools pools = ZeroRewardPools();
  pools.PendingMinerRelease = core::BigInt(pending);
  chain.SetPools(pools);
  DealReleaseTranche t;
  t.StartUnix = 1000;
  t.EndUnix = 1300;
  t.ReleaseEpochSeconds = 100;
  t.Total = core::BigInt(100);
  t.Released = core::BigInt(0);
  // Each share is the miner id, its full amount and the amount released so far. The amounts must
  // add up to the tranche's Total, here 60 + 40 = 100.
  t.Shares = {{7, core::BigInt(60), core::BigInt(0)}, {9, core::BigInt(40), core::BigInt(0)}};
  chain::Context c = chain.Ctx();
  // The tranche index counts from zero and has to stay below the intent's ReleaseTrancheCount,
  // which is 1 here.
  ASSERT_TRUE(SetDealReleaseTranche(chain.K(), c, id, 0, t).has_value());
  auto store = chain.K().store(c);
  // This row is what leads the sweep to the deal: it carries the due time and the deal's id, and
  // 1100 is the end of the first window. The value is a fixed marker byte.
  ASSERT_TRUE(store.Set(DeferredReleaseKey(1100, id), core::Bytes{0x01}).has_value());
}

// The release rows listed under their intents as moved by a sweep.
std::vector<core::Bytes> MovedRows(EconomicsChain& chain) {
  // Narrows the intent index rows to one kind by the second byte of the key. The size test has to
  // come first, because a key of a single byte has no second one to read.
  std::vector<core::Bytes> out;
  for (core::Bytes& key : chain.KeysUnder(prefix::kIntentIndexes)) {
    if (key.size() > 1 && key[1] == prefix::kMovedReleaseRows) out.push_back(std::move(key));
  }
  return out;
}

TEST(EconomicsReleaseTest, DeferredReleaseSweepPaysWindowByWindow) {
  EconomicsChain chain;
  const Hash id = DealId(0x1D);
  StoreDueDeal(chain, id, 100);
  chain::Context at1100 = chain.Ctx(1100);
  // The first window is worked out for each miner and rounded down: 60 / 3 = 20 for miner 7 and 40
  // / 3 = 13 for miner 9. The sweep returns their sum, 33, the pool falls from 100 to 67, and the
  // row moves to the next boundary, 1200.
  auto first = ReleaseDeferredMinerFees(chain.K(), at1100, 1100);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(*first, 33);
  auto ev = chain.EventsOf("ostrel.storage_miner_fee_released");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(Attr(ev[0], "miner_id"), "7");
  EXPECT_EQ(Attr(ev[0], "amount_wei"), "20");
  EXPECT_EQ(Attr(ev[0], "miner"), Bech(Acct(0x47)));
  EXPECT_EQ(Attr(ev[1], "amount_wei"), "13");
  EXPECT_EQ(Attr(ev[1], "tranche"), "1/1");
  EXPECT_EQ(Attr(ev[1], "window"), "1/3");
  EXPECT_EQ(chain.KeysUnder(prefix::kDeferredRelease),
            std::vector<core::Bytes>{DeferredReleaseKey(1200, id)});
  // The moved row is listed under its intent, for the intent's end to find.
  EXPECT_EQ(MovedRows(chain),
            std::vector<core::Bytes>{MovedReleaseRowKey(id, prefix::kDeferredRelease, 1200)});
  EXPECT_EQ(chain.Pools().PendingMinerRelease, core::BigInt(67));
  {
    chain::Context c = chain.Ctx();
    // The vesting liability grows by the amount released, so this figure, the tranche's Released
    // and the drop in the pending pool must all be 33.
    EXPECT_EQ(*RequireVestingLiability(chain.K(), c), 33);
    auto stored = GetDealReleaseTranche(chain.K(), c, id, 0);
    EXPECT_EQ(stored->value.Released, core::BigInt(33));
  }

  (void)chain.events.Take();  // the first visit's events
  // The row was due at 1200 and is visited late. At 250 s the elapsed time rounds up to the third
  // and last window, so the second is caught up in the same payment. Each miner gets its share
  // less what was released: 60 - 20 = 40 and 40 - 13 = 27. That also pays out what rounding held
  // back, and 67 empties the pool.
  chain::Context at1250 = chain.Ctx(1250);
  auto second = ReleaseDeferredMinerFees(chain.K(), at1250, 1250);
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_EQ(*second, 67);
  ev = chain.EventsOf("ostrel.storage_miner_fee_released");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(Attr(ev[0], "amount_wei"), "40");
  EXPECT_EQ(Attr(ev[1], "amount_wei"), "27");
  EXPECT_EQ(Attr(ev[0], "window"), "3/3");
  EXPECT_TRUE(chain.KeysUnder(prefix::kDeferredRelease).empty());
  EXPECT_TRUE(MovedRows(chain).empty());
  EXPECT_EQ(chain.Pools().PendingMinerRelease, core::BigInt(0));
}

TEST(EconomicsReleaseTest, MalformedIndexAndShortPoolStopTheSweep) {
  EconomicsChain chain;
  {
    chain::Context c = chain.Ctx();
    auto store = chain.K().store(c);
    // The marker is 0x02 where StoreDueDeal writes 0x01. The sweep must stop with an error on such
    // a row, not skip it or pay from it.
    ASSERT_TRUE(store.Set(DeferredReleaseKey(5, DealId(1)), core::Bytes{0x02}).has_value());
  }
  chain::Context c = chain.Ctx();
  auto bad = ReleaseDeferredMinerFees(chain.K(), c, 100);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(),
            "deal release tranche invariant is broken: malformed deferred release index");
  EXPECT_TRUE(bad.error().Is(ErrReleaseTrancheInvariant()));
}

// The sweep pays a deal's miners only what the pending miner release pool holds for them, and
// only to miners it can name: otherwise it stops, and nothing of the deal is paid or moved.
TEST(EconomicsReleaseTest, TheSweepRefusesPaymentsThePoolOrTheMinersCannotBack) {
  const Hash id = DealId(0x2E);
  struct Case {
    std::string name;
    int64_t pending;
    std::function<void(EconomicsChain&)> edit;
    std::string want;
  };
  // The window needs 20 + 13 = 33, and the pool is compared with that sum, not miner by miner: 32
  // would cover miner 7 alone, yet nothing may be paid. The miner faults are put on miner 9, the
  // second share, so they also show that miner 7 is not paid before the fault is found.
  const std::vector<Case> cases = {
      {"a pool one wei short", 32, nullptr,
       "pending miner release is insolvent: pending miner release 32 cannot cover 33"},
      {"an empty pool", 0, nullptr,
       "pending miner release is insolvent: pending miner release 0 cannot cover 33"},
      {"a miner without a record", 100,
       [](EconomicsChain& chain) {
         chain::Context c = chain.Ctx();
         ASSERT_TRUE(chain.K().store(c).Delete(MinerKey(9)).has_value());
       },
       "deal release tranche invariant is broken: miner 9 not found"},
      {"a miner record under another id", 100,
       [](EconomicsChain& chain) {
         chain::Context c = chain.Ctx();
         auto store = chain.K().store(c);
         auto other = store.Get(MinerKey(7));
         ASSERT_TRUE(other && other->has_value());
         // Puts miner 7's record under miner 9's key. The record still carries id 7, and the sweep
         // compares that id with the one in the share, so it cannot credit the wrong miner's
         // account.
         ASSERT_TRUE(store.Set(MinerKey(9), **other).has_value());
       },
       "deal release tranche invariant is broken: miner 9 identity mismatch"},
      {"a tranche missing", 100,
       [&](EconomicsChain& chain) {
         Intent intent;
         intent.Status = kIntentStatusFinalized;
         // Raises the count to 2 while only tranche 0 is stored. The error names the missing one
         // by its zero-based index, hence the "/1" at its end.
         intent.ReleaseTrancheCount = 2;
         chain.StoreIntent(id, intent);
       },
       "deal release tranche invariant is broken: missing tranche " + core::HexEncode(id) + "/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EconomicsChain chain;
    StoreDueDeal(chain, id, c.pending);
    if (c.edit) c.edit(chain);
    (void)chain.events.Take();
    // The sweep's caller runs it on a branch of its own, dropped on an error.
    chain::Context at1100 = chain.Ctx(1100);
    auto branch = at1100.Branch();
    auto r = ReleaseDeferredMinerFees(chain.K(), branch->Ctx(), 1100);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    // The error kind is derived from the wanted text: the two pool cases begin with "pending" and
    // must be the insolvency error, and the others must not be. A new case has to keep to that
    // wording.
    EXPECT_EQ(r.error().Is(ErrPendingMinerReleaseInsolvent()), c.want.starts_with("pending"));
    // Nothing was paid, released or moved: the same sweep runs again next time.
    chain::Context& in_branch = branch->Ctx();
    // These reads go to the branch the sweep wrote to, before it is dropped. They show that the
    // sweep checks the deal before it changes anything, not merely that a discarded branch hides
    // the changes.
    EXPECT_EQ(*RequireVestingLiability(chain.K(), in_branch), 0);
    EXPECT_EQ(GetDealReleaseTranche(chain.K(), in_branch, id, 0)->value.Released, core::BigInt(0));
    EXPECT_EQ(intOrZero(GetRewardPools(chain.K(), in_branch)->PendingMinerRelease),
              core::BigInt(c.pending));
    EXPECT_TRUE(*chain.K().store(in_branch).Has(DeferredReleaseKey(1100, id)));
    EXPECT_TRUE(chain.EventsOf("ostrel.storage_miner_fee_released").empty());
  }
}

// A permanent deal finalised long ago whose miners 3 and 5 hold 1 and 3 committed receipts.
void PermanentDeal(EconomicsChain& chain, const Hash& id, int64_t first_window) {
  // ReleaseTrancheCount is left at its default, so the subsidy tranches are numbered from 0. The
  // file size of 1000 bytes sets the fee of a window.
  Intent intent;
  intent.Status = kIntentStatusFinalized;
  intent.FileSize = 1000;
  chain.StoreIntent(id, intent);
  chain::Context c = chain.Ctx();
  ASSERT_TRUE(SetMinerIntentAggregate(chain.K(), c, id, 3, MinerIntentAggregate{0, 0, 0, 0, 1, 0})
                  .has_value());
  ASSERT_TRUE(SetMinerIntentAggregate(chain.K(), c, id, 5, MinerIntentAggregate{0, 0, 0, 0, 3, 0})
                  .has_value());
  auto store = chain.K().store(c);
  ASSERT_TRUE(store.Set(PermanentSubsidyKey(first_window, id), core::Bytes{0x01}).has_value());
}

TEST(EconomicsSubsidyTest, SweepWritesTranchesAndCarriesOverdueWindowsOver) {
  EconomicsChain chain;
  Params p = DefaultParams();
  p.PermanentSubsidyWindowSeconds = 1000;
  p.EpochIntervalSeconds = 100;
  p.BaseFeePerBytePerDay = core::BigInt(1);
  p.FixedFeePerIntent = core::BigInt(0);
  // With no cut for the foundation, validators or retrieval, the whole fee of a window goes to the
  // miners, which keeps the sums below at a round 1000.
  p.FoundationShareBps = 0;
  p.ValidatorShareBps = 0;
  p.RetrievalShareBps = 0;
  chain.StoreParams(p);
  RewardPools pools = ZeroRewardPools();
  pools.PermanentFundRemaining = core::BigInt(1'000'000);
  chain.SetPools(pools);
  const Hash id = DealId(0x2E);
  // 30 windows of 1000 s have begun by now = 30'500: starts 1000 .. 30'000.
  PermanentDeal(chain, id, 1000);
  const int64_t now = 30'500;

  chain::Context c = chain.Ctx(now);
  // The result counts deals visited, not windows: one deal is reported although twelve of its
  // windows are paid. The expected state shows that one visit stops after twelve, starts 1000 to
  // 12'000, so a deal far behind needs several sweeps.
  auto first = SweepPermanentSubsidies(chain.K(), c, now, 64);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(*first, 1u);
  // One day's fee of 1000 bytes per window: 1000 wei, split 250 / 750.
  Intent deal = chain.LoadIntent(id);
  EXPECT_EQ(deal.ReleaseTrancheCount, 12u);
  {
    chain::Context r = chain.Ctx();
    auto t0 = GetDealReleaseTranche(chain.K(), r, id, 0);
    ASSERT_TRUE(t0.has_value() && t0->found);
    EXPECT_EQ(t0->value.StartUnix, 1000);
    EXPECT_EQ(t0->value.EndUnix, 2000);
    EXPECT_EQ(t0->value.ReleaseEpochSeconds, 100);
    EXPECT_EQ(t0->value.Total, core::BigInt(1000));
    ASSERT_EQ(t0->value.Shares.size(), 2u);
    // The window's 1000 is divided by committed receipts, 1 and 3 of 4: 1000 * 1 / 4 = 250 for
    // miner 3 and 1000 * 3 / 4 = 750 for miner 5.
    EXPECT_EQ(t0->value.Shares[0].Share, core::BigInt(250));
    EXPECT_EQ(t0->value.Shares[1].Share, core::BigInt(750));
  }
  // The twelve windows of 1000 leave the permanent fund and enter the pending miner release pool
  // in full, so the sum of the two stays the same.
  EXPECT_EQ(chain.Pools().PermanentFundRemaining, core::BigInt(1'000'000 - 12'000));
  EXPECT_EQ(chain.Pools().PendingMinerRelease, core::BigInt(12'000));
  // The thirteenth window is not lost: the row waits at its start, due at once.
  EXPECT_EQ(chain.KeysUnder(prefix::kPermanentSubsidy),
            std::vector<core::Bytes>{PermanentSubsidyKey(13'000, id)});
  EXPECT_EQ(chain.EventsOf("ostrel.storage_permanent_subsidy_paid").size(), 12u);

  chain::Context next = chain.Ctx(now + 6);
  // The second visit pays another twelve windows, starts 13'000 to 24'000, and the third the six
  // left, up to 30'000. That makes 30 tranches; the next start, 31'000, is still ahead of the
  // clock, so the row waits there.
  ASSERT_TRUE(SweepPermanentSubsidies(chain.K(), next, now + 6, 64).has_value());
  ASSERT_TRUE(SweepPermanentSubsidies(chain.K(), next, now + 12, 64).has_value());
  deal = chain.LoadIntent(id);
  EXPECT_EQ(deal.ReleaseTrancheCount, 30u);
  EXPECT_EQ(chain.KeysUnder(prefix::kPermanentSubsidy),
            std::vector<core::Bytes>{PermanentSubsidyKey(31'000, id)});
  // Only the subsidy row where it now waits is listed as moved: the release rows lie at their
  // tranches' first releases.
  EXPECT_EQ(MovedRows(chain),
            std::vector<core::Bytes>{MovedReleaseRowKey(id, prefix::kPermanentSubsidy, 31'000)});
  EXPECT_EQ(chain.Pools().PendingMinerRelease, core::BigInt(30'000));
  // Every paid window has its release row.
  EXPECT_EQ(chain.KeysUnder(prefix::kDeferredRelease).size(), 30u);
}

TEST(EconomicsSubsidyTest, EmptyFundReportsTheShortfall) {
  EconomicsChain chain;
  Params p = DefaultParams();
  p.PermanentSubsidyWindowSeconds = 1000;
  p.BaseFeePerBytePerDay = core::BigInt(1);
  p.FixedFeePerIntent = core::BigInt(0);
  p.ValidatorShareBps = 0;
  p.RetrievalShareBps = 0;
  chain.StoreParams(p);
  const Hash id = DealId(0x3F);
  PermanentDeal(chain, id, 1000);
  chain::Context c = chain.Ctx(1000);
  // No pools are stored, so the fund holds nothing. The sweep still succeeds and reports the
  // missing 1000 in an event; no tranche is written, and the row moves on to 2000, so this window
  // is not tried again. The last argument of 0 does not keep the row from being visited.
  auto swept = SweepPermanentSubsidies(chain.K(), c, 1000, 0);
  ASSERT_TRUE(swept.has_value()) << swept.error().Text();
  auto ev = chain.EventsOf("ostrel.storage_permanent_subsidy_short");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(Attr(ev[0], "paid_wei"), "0");
  EXPECT_EQ(Attr(ev[0], "shortfall_wei"), "1000");
  EXPECT_EQ(chain.LoadIntent(id).ReleaseTrancheCount, 0u);
  EXPECT_EQ(chain.KeysUnder(prefix::kPermanentSubsidy),
            std::vector<core::Bytes>{PermanentSubsidyKey(2000, id)});

  // Subsidies switched off leave the index alone.
  p.PermanentSubsidyWindowSeconds = 0;
  chain.StoreParams(p);
  // The row at 2000 is well overdue at 5000, yet a window length of zero makes the sweep return
  // before touching it.
  EXPECT_EQ(*SweepPermanentSubsidies(chain.K(), c, 5000, 0), 0u);
  EXPECT_EQ(chain.KeysUnder(prefix::kPermanentSubsidy).size(), 1u);
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
