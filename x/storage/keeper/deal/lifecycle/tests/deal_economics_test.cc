/*
 * Runs the closing, renewal and fee preview functions against a fake economics adapter and checks
 * both sides of each movement: the rows left in the store and the ordered list of calls the
 * adapter recorded. Each test builds its own fixture, seeds a committed intent with a locked fee
 * of 10000 where it needs one, and finalises or expires it when a later state is wanted. The
 * remaining tests cover gas that must not depend on other intents, rollback after a failed
 * movement, and a missing adapter.
 */
#include "x/storage/keeper/deal/lifecycle/deal_economics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/deal/lifecycle/service_fees.h"
#include "x/storage/keeper/deal/lifecycle/tests/deal_fixture.h"

namespace zelk::storage::keeper::testing {
namespace {

using fakes::EconomicsCall;

core::BigInt Wei(int64_t v) { return core::BigInt(v); }
// Reads an unset amount as 0, so where the difference between unset and zero matters the tests
// call has_value() instead.
core::BigInt WeiOf(const Amount& a) { return a.value_or(Wei(0)); }

// The second amount stays unset here, which makes the expected call differ from one recorded with
// a second amount of 0.
EconomicsCall EconCall(std::string op, Address account, int64_t first) {
  return {std::move(op), account, Wei(first), std::nullopt};
}
EconomicsCall EconCall(std::string op, Address account, int64_t first, int64_t second) {
  return {std::move(op), account, Wei(first), Wei(second)};
}

// A fixture whose economics charge a terminate fee of 7 and a settle fee of 11, and whose
// intent carries a voluntary cancellation rate of 5% and an involuntary one of 20%.
class EconomicsFixture : public DealFixture {
 public:
  EconomicsFixture() {
    // The order is terminate, settle, permanent top-up. The third fee, 13, is used by the preview
    // test at the end.
    economics.lifecycle_fees = LifecycleFees{Wei(7), Wei(11), Wei(13)};
    // The first three are the beneficiaries' shares in basis points, 10%, 5% and 5%, which leave
    // 80% of a fee to the miners.
    economics.finalize_policy =
        FinalizePolicyTerms{1000, 500, 500, kDealReleaseEpoch, 946'080'000};
  }
  // Must run before FinaliseDeal in the tests that finalise. The early termination rate of 1000
  // basis points, or 10%, applies only to the finalised deal; the other two give 500 and 2000 out
  // of a locked fee of 10000.
  void Seed() {
    SeedCommitted();
    Intent in = Read();
    in.Policy.VoluntaryCancellationFeeBPS = 500;
    in.Policy.CancellationFeeBPS = 2000;
    in.Policy.EarlyTerminationFeeBPS = 1000;
    Write(in);
  }
  Address Miner(uint32_t id) { return GetMiner(id).Address; }
};

// Termination and settlement use the voluntary rate, upload expiry the involuntary one. In each
// case the locked fee splits into the miners' compensation and the owner's refund, and the service
// fee is charged on top of it.
TEST(DealEconomics, ClosingAnUnfinalisedIntentMovesExactlyItsLockedFee) {
  struct Case {
    std::string name;
    std::function<core::Result<LifecycleEconomicsResult>(EconomicsFixture&, chain::Context&)> run;
    int64_t now;
    uint8_t status;
    int64_t service_fee;          // 0: none charged
    int64_t fee;                  // the cancellation fee
    // A third of the fee each, rounded down, with the rest going to the last miner: 500 gives 166,
    // 166 and 168, and 2000 gives 666, 666 and 668.
    std::vector<int64_t> shares;  // to miners 1, 2, 3
  };
  const std::vector<Case> cases = {
      {"termination",
       [](EconomicsFixture& f, chain::Context& c) {
         return TerminateStorageWithEconomics(f.keeper, c, f.seeded.id, kNow + 5);
       },
       kNow + 5,
       kIntentStatusTerminated,
       7,
       500,
       {166, 166, 168}},
      {"settlement",
       [](EconomicsFixture& f, chain::Context& c) {
         return SettleStorageWithEconomics(f.keeper, c, f.seeded.id, kNow + 5);
       },
       kNow + 5,
       kIntentStatusSettled,
       11,
       500,
       {166, 166, 168}},
      {"upload expiry",
       [](EconomicsFixture& f, chain::Context& c) {
         return ExpireUploadStorageWithEconomics(f.keeper, c, f.seeded.id, kDealDeadline);
       },
       kDealDeadline,
       kIntentStatusExpired,
       0,
       2000,
       {666, 666, 668}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for every case, since closing an intent is final and the recorded calls would
    // otherwise pile up.
    EconomicsFixture f;
    f.Seed();
    const Intent before = f.Read();
    chain::Context ctx = f.Ctx(c.now);
    auto got = c.run(f, ctx);
    ASSERT_TRUE(got) << got.error().Text();
    // The seeded intent locks 10000, so a fee of 500 refunds 9500 and a fee of 2000 refunds 8000.
    const int64_t refund = 10'000 - c.fee;
    EXPECT_EQ(WeiOf(got->RefundedFee), Wei(refund));
    EXPECT_EQ(WeiOf(got->Compensation), Wei(c.fee));
    EXPECT_EQ(WeiOf(got->TotalCharged), Wei(c.service_fee));
    const Intent after = f.Read();
    EXPECT_EQ(after.Status, c.status);
    EXPECT_EQ(WeiOf(after.LockedFee), Wei(0));
    // Conservation: what was locked has moved into paid or refunded, and nothing was created or
    // lost.
    EXPECT_EQ(WeiOf(after.PaidFee) + WeiOf(after.RefundedFee),
              WeiOf(before.PaidFee) + WeiOf(before.RefundedFee) + WeiOf(before.LockedFee));
    // The comparison is on the whole vector, so the order counts too: service fee first, then the
    // miners, then the settlement, and the owner's refund last.
    std::vector<EconomicsCall> want;
    if (c.service_fee > 0)
      want.push_back(EconCall("ChargeLifecycleService", before.Owner, c.service_fee));
    for (uint32_t m = 1; m <= 3; ++m) {
      want.push_back(EconCall("PayCancellationShare", f.Miner(m), c.shares[m - 1]));
    }
    want.push_back(EconCall("SettleUnfinalized", Address{}, refund, c.fee));
    want.push_back(EconCall("RefundUnfinalized", before.Owner, refund));
    EXPECT_EQ(f.economics.calls, want);
  }
}

TEST(DealEconomics, RenewalSettlesTheNewPeriodAndDefersTheMinerPool) {
  EconomicsFixture f;
  f.Seed();
  // A term deal of 1000 seconds with a miner pool of 3000, which becomes tranche 0.
  f.FinaliseDeal(1000, Wei(3000));
  {
    // Only a deal expired for billing can be renewed, so it is expired first, at its exact expiry
    // second.
    chain::Context ctx = f.Ctx(kExpiry);
    ASSERT_TRUE(ExpireBilling(f.keeper, ctx, f.seeded.id, kExpiry));
  }
  f.economics.renew_quote = RenewalQuote{Wei(10'000), Wei(30)};
  const Intent before = f.Read();
  const core::BigInt pending_before = f.economics.pending_miner_release;
  // Renewing 500 seconds late shows that the new period runs from the renewal and not from the old
  // expiry.
  const int64_t now = kExpiry + 500;
  chain::Context ctx = f.Ctx(now);
  auto got = RenewBillingWithEconomics(f.keeper, ctx, f.seeded.id, 2000, now);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->ActivatedReceipts, kDealReceipts);
  EXPECT_EQ(got->RestoredBytes, kDealReceipts * kDealShardBytes);
  EXPECT_EQ(WeiOf(got->Compensation), Wei(10'000));
  // The fee of 10000 plus the service fee of 30. Compensation above leaves the service fee out.
  EXPECT_EQ(WeiOf(got->TotalCharged), Wei(10'030));
  EXPECT_FALSE(got->RefundedFee.has_value());

  const Intent after = f.Read();
  // The renewed period is settled at once: paid grows by the fee, nothing stays locked.
  EXPECT_EQ(WeiOf(after.PaidFee), WeiOf(before.PaidFee) + Wei(10'000));
  EXPECT_EQ(WeiOf(after.LockedFee), Wei(0));
  EXPECT_EQ(after.ExpiresAtUnix, now + 2000);
  // Finalisation made tranche 0 and the renewal adds tranche 1, which is read below.
  EXPECT_EQ(after.ReleaseTrancheCount, 2u);
  // 10000 less 10% + 5% + 5% for the beneficiaries leaves 8000 for the miners, 4 receipts each.
  EXPECT_EQ(f.economics.pending_miner_release, pending_before + Wei(8000));
  auto t = GetDealReleaseTranche(f.keeper, ctx, f.seeded.id, 1);
  ASSERT_TRUE(t && t->found);
  EXPECT_EQ(t->value.StartUnix, now);
  EXPECT_EQ(t->value.EndUnix, now + 2000);
  EXPECT_EQ(t->value.Total, Amount(Wei(8000)));
  ASSERT_EQ(t->value.Shares.size(), 3u);
  // Each miner holds 4 of 12 receipts: 8000 * 4 / 12 is 2666 rounded down, and the last miner
  // takes the remaining 2668.
  EXPECT_EQ(t->value.Shares[0].Share, Amount(Wei(2666)));
  EXPECT_EQ(t->value.Shares[1].Share, Amount(Wei(2666)));
  EXPECT_EQ(t->value.Shares[2].Share, Amount(Wei(2668)));
  EXPECT_TRUE(f.Has(DeferredReleaseKey(now + kDealReleaseEpoch, f.seeded.id)));
  EXPECT_TRUE(f.Has(BillingExpiryKey(now + 2000, f.seeded.id)));
  // The row of the old expiry must be gone, so that the deal is listed under its new expiry alone.
  EXPECT_FALSE(f.Has(BillingExpiryKey(kExpiry, f.seeded.id)));
  // The charge comes before the settlement, whose two amounts are the fee and the miner pool.
  EXPECT_EQ(f.economics.calls,
            (std::vector<EconomicsCall>{EconCall("ChargeRenew", before.Owner, 10'000, 30),
                                        EconCall("SettleFinalize", Address{}, 10'000, 8000)}));
}

TEST(DealEconomics, RenewalDurationsOutsideTheirRangeFailBeforeAnyRead) {
  // The two values just outside the accepted range, which runs from 1 to kMaxRenewalSeconds.
  for (uint32_t d : {0u, kMaxRenewalSeconds + 1}) {
    EconomicsFixture f;  // no intent at all: the duration check comes first
    chain::Context ctx = f.Ctx();
    auto got = RenewBillingWithEconomics(f.keeper, ctx, Hash{}, d, kNow);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "intent lifecycle transition is invalid");
  }
}

TEST(DealEconomics, TerminatingADealReturnsTheUnreleasedRemainderLessTheFee) {
  EconomicsFixture f;
  f.Seed();
  f.FinaliseDeal(1000, Wei(3000));
  chain::Context setup = f.Ctx();
  auto t0 = GetDealReleaseTranche(f.keeper, setup, f.seeded.id, 0);
  ASSERT_TRUE(t0 && t0->found);
  DealReleaseTranche t = t0->value;
  // A partial release is written by hand. The miner's share, the tranche total and the adapter's
  // pending amount must all move by the same 400, or the remainder would not add up.
  t.Shares[0].Released = Wei(400);  // miner 1 has been paid 400 of its 1000
  t.Released = Wei(400);
  ASSERT_TRUE(SetDealReleaseTranche(f.keeper, setup, f.seeded.id, 0, t));
  f.economics.pending_miner_release -= Wei(400);
  const Intent before = f.Read();  // PaidFee 10000

  chain::Context ctx = f.Ctx(kNow + 100);
  auto got = TerminateStorageWithEconomics(f.keeper, ctx, f.seeded.id, kNow + 100);
  ASSERT_TRUE(got) << got.error().Text();
  // Remainder 2600; the early-termination fee is 10% of the 10000 paid; the rest comes back.
  EXPECT_EQ(WeiOf(got->RefundedFee), Wei(1600));
  EXPECT_EQ(WeiOf(got->Compensation), Wei(1000));
  EXPECT_EQ(WeiOf(got->TotalCharged), Wei(7));
  EXPECT_EQ(got->DeactivatedReceipts, kDealReceipts);
  const Intent after = f.Read();
  EXPECT_EQ(after.Status, kIntentStatusTerminated);
  // Terminating does not lower PaidFee; what comes back is recorded in RefundedFee instead.
  EXPECT_EQ(WeiOf(after.PaidFee), WeiOf(before.PaidFee));
  EXPECT_EQ(WeiOf(after.RefundedFee), WeiOf(before.RefundedFee) + Wei(1600));
  // All of the 2600 still pending leaves the pool, 1600 as refund and 1000 as fee.
  EXPECT_EQ(f.economics.pending_miner_release, Wei(0));
  EXPECT_FALSE(f.Has(ReleaseTrancheKey(f.seeded.id, 0)));
  EXPECT_FALSE(f.Has(DeferredReleaseKey(kNow + kDealReleaseEpoch, f.seeded.id)));
  EXPECT_EQ(f.economics.calls,
            (std::vector<EconomicsCall>{EconCall("ChargeLifecycleService", before.Owner, 7),
                                        EconCall("TerminateFinalized", Address{}, 1600, 1000),
                                        EconCall("RefundUnfinalized", before.Owner, 1600)}));

  // A second termination changes nothing, charges nothing and answers the total refund.
  f.economics.calls.clear();
  // Taken after the first termination, so the comparison at the end shows that the second one
  // writes no row.
  const auto rows = f.Dump();
  auto again = TerminateStorageWithEconomics(f.keeper, ctx, f.seeded.id, kNow + 200);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(WeiOf(again->RefundedFee), Wei(1600));
  // Unset, not zero: the repeated call reports no charge at all.
  EXPECT_FALSE(again->TotalCharged.has_value());
  EXPECT_TRUE(f.economics.calls.empty());
  EXPECT_EQ(f.Dump(), rows);
}

// Ending a deal finds its own release rows, wherever its sweeps moved them, without walking
// the other intents' rows of the two indexes: its gas is the same whatever their number.
TEST(DealEconomics, ATerminationsGasDoesNotGrowWithTheOtherIntentsReleaseRows) {
  // The gas used by one termination for each number of other intents. The first entry, with none,
  // is the baseline.
  std::vector<chain::Gas> used;
  for (const uint32_t others : {0u, 50u, 2000u}) {
    SCOPED_TRACE(others);
    EconomicsFixture f;
    f.Seed();
    f.FinaliseDeal(0, Wei(3000));
    chain::Context setup = f.Ctx();
    // One release has been paid, so the sweep moved the deal's row a step past that block;
    // its subsidy row waits at a window its tranches do not name.
    const int64_t moved = kNow + kDealReleaseEpoch + 17 + kDealReleaseEpoch;
    // The row that finalisation wrote is removed first, because a sweep moves a row and does not
    // copy it. The deal then has one deferred row, at the moved time.
    ASSERT_TRUE(DeleteReleaseRow(f.keeper, setup, DeferredReleaseKey(kNow + kDealReleaseEpoch,
                                                                     f.seeded.id)));
    ASSERT_TRUE(SetMovedReleaseRow(f.keeper, setup, prefix::kDeferredRelease, moved, f.seeded.id));
    ASSERT_TRUE(
        SetMovedReleaseRow(f.keeper, setup, prefix::kPermanentSubsidy, kNow + 5000, f.seeded.id));
    // The other intents' rows, before and after the deal's own in both indexes.
    for (uint32_t i = 0; i < others; ++i) {
      Hash other{};
      // Makes a distinct id for each i below 2000: the low byte fills the hash and the high byte
      // goes into position 1. For 300 that is 0x2C throughout and 0x01 in position 1.
      other.fill(static_cast<uint8_t>(i));
      other[0] = 0x01;
      other[1] = static_cast<uint8_t>(i >> 8);
      const int64_t at = kNow + kDealReleaseEpoch + static_cast<int64_t>(i % 40);
      // Written directly, so this row gets no entry among the moved rows, while the subsidy row
      // below does. Each other intent therefore adds three rows.
      ASSERT_TRUE(f.Store().Set(DeferredReleaseKey(at, other), f.Marker()));
      ASSERT_TRUE(SetMovedReleaseRow(f.keeper, setup, prefix::kPermanentSubsidy, at + 4000, other));
    }
    const auto others_rows = [&] {
      return f.Rows(core::Bytes{prefix::kDeferredRelease}).size() +
             f.Rows(core::Bytes{prefix::kPermanentSubsidy}).size() +
             f.Rows(core::Bytes{prefix::kIntentIndexes, prefix::kMovedReleaseRows}).size();
    };
    // The deal itself has four: one row in each index and a moved entry for each. With 50 others
    // that makes 154 before the termination and 150 after it.
    ASSERT_EQ(others_rows(), 3 * others + 4);

    // A meter of its own, created after the setup, so that only the termination is measured.
    chain::GasMeter meter(50'000'000);
    chain::Context ctx = f.Ctx(meter, kNow + 100);
    auto got = TerminateStorageWithEconomics(f.keeper, ctx, f.seeded.id, kNow + 100);
    ASSERT_TRUE(got) << got.error().Text();
    used.push_back(meter.Consumed());
    EXPECT_EQ(f.Read().Status, kIntentStatusTerminated);
    EXPECT_FALSE(f.Has(DeferredReleaseKey(moved, f.seeded.id)));
    EXPECT_FALSE(f.Has(PermanentSubsidyKey(kNow + 5000, f.seeded.id)));
    EXPECT_TRUE(f.Rows(MovedReleaseRowsPrefix(f.seeded.id)).empty());
    EXPECT_EQ(others_rows(), 3 * others);
  }
  // Exact equality, with no tolerance: a single extra read that depended on the other rows would
  // show up here.
  EXPECT_EQ(used[1], used[0]);
  EXPECT_EQ(used[2], used[0]);
}

TEST(DealEconomics, AFailingMovementLeavesNothingBehind) {
  // These calls sit at the end, near the end and at the start of a termination, so the rollback is
  // checked both before and after other movements have succeeded.
  for (std::string op : {"RefundUnfinalized", "SettleUnfinalized", "ChargeLifecycleService"}) {
    SCOPED_TRACE(op);
    EconomicsFixture f;
    f.Seed();
    f.economics.failures.FailOn(op, core::Error::New("bank refused"));
    const auto before = f.Dump();
    chain::Context ctx = f.Ctx(kNow + 5);
    auto got = TerminateStorageWithEconomics(f.keeper, ctx, f.seeded.id, kNow + 5);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "bank refused");
    // Compares the full dump, which covers the changes made before the failing call as well as
    // those of the failing step.
    EXPECT_EQ(f.Dump(), before);
  }
}

TEST(DealEconomics, WithoutAnAdapterNothingCloses) {
  EconomicsFixture f;
  f.Seed();
  // The adapter is removed only after seeding, so the intent is in a state that could otherwise be
  // settled.
  f.keeper = f.keeper.WithEconomics(nullptr);
  chain::Context ctx = f.Ctx(kNow + 5);
  auto got = SettleStorageWithEconomics(f.keeper, ctx, f.seeded.id, kNow + 5);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "storage economics adapter is unavailable");
}

// Follows one intent from committed through finalised to terminated and checks the previews at
// each stage.
TEST(ServiceFees, PreviewsFollowTheIntentsState) {
  EconomicsFixture f;
  f.Seed();
  chain::Context ctx = f.Ctx();
  EXPECT_EQ(*TerminateCharge(f.keeper, ctx, f.seeded.id), Wei(7));
  EXPECT_EQ(*SettleCharge(f.keeper, ctx, f.seeded.id), Wei(11));
  auto top_up = PermanentTopUpCharge(f.keeper, ctx, f.seeded.id, Wei(100));
  ASSERT_FALSE(top_up);  // not a finalised permanent deal
  EXPECT_EQ(top_up.error().Text(), "intent lifecycle transition is invalid");
  f.FinaliseDeal(0, Wei(3000));  // a permanent deal
  // Settling is free once the deal is finalised, while the same intent cost 11 before.
  EXPECT_EQ(*SettleCharge(f.keeper, ctx, f.seeded.id), Wei(0));
  EXPECT_EQ(*PermanentTopUpCharge(f.keeper, ctx, f.seeded.id, Wei(100)), Wei(113));
  EXPECT_FALSE(PermanentTopUpCharge(f.keeper, ctx, f.seeded.id, Wei(0)));
  // Changes the state without the economics step, which is all that the previews below depend on.
  ASSERT_TRUE(TerminateStorage(f.keeper, ctx, f.seeded.id, kNow + 1));
  EXPECT_EQ(*TerminateCharge(f.keeper, ctx, f.seeded.id), Wei(0));
  // A terminated intent cannot be settled, so this preview is an error, whereas terminating it
  // again previews as 0.
  EXPECT_FALSE(SettleCharge(f.keeper, ctx, f.seeded.id));
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
