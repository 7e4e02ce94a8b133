/*
 * Runs the end-of-block sweeps over bare intents and hand-written index rows, then the whole
 * lifecycle pass over fakes. A sweep reads its time-ordered index from the front, takes up to 64
 * due entries and closes the intents they name; an entry whose intent has since changed or gone is
 * dropped without being counted. The fixture writes a record and its index row separately, which
 * is how the tests make the two disagree. The last tests look at ProcessLifecycleBlock: the limits
 * it hands to its steps, which steps survive another's failure, and how a failure is reported in
 * events.
 */
#include "x/storage/keeper/deal/lifecycle/lifecycle_sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/prefixes.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/bare_intent.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"

namespace zelk::storage::keeper::testing {
namespace {

// Puts n big-endian in the last four bytes, so each n has its own id and rows with the same time
// sort by n: 70 ends in 00 00 00 46.
Hash SweepId(uint32_t n) {
  Hash id{};
  id[0] = 0xE0;
  id[28] = static_cast<uint8_t>(n >> 24);
  id[29] = static_cast<uint8_t>(n >> 16);
  id[30] = static_cast<uint8_t>(n >> 8);
  id[31] = static_cast<uint8_t>(n);
  return id;
}

class SweepFixture : public KeeperFixture {
 public:
  // A finalised deal whose billing expires at `expiry`, indexed under `indexed` (its expiry
  // unless given).
  void AddDeal(uint32_t n, int64_t expiry, std::optional<int64_t> indexed = std::nullopt) {
    chain::Context ctx = Ctx();
    Intent in = BareIntent(kIntentStatusFinalized, kStorageStatusActive);
    in.ExpiresAtUnix = expiry;
    ASSERT_TRUE(SetIntent(keeper, ctx, SweepId(n), in));
    // With `indexed` given, the row names another time than the record's expiry, which makes a
    // stale entry that only a look at the record can reveal.
    ASSERT_TRUE(Store().Set(BillingExpiryKey(indexed.value_or(expiry), SweepId(n)), Marker()));
  }
  // An uploaded intent whose upload deadline is `deadline`.
  void AddUpload(uint32_t n, int64_t deadline, core::Bytes value = Marker()) {
    // `value` goes into the index row as given, so a case can store something other than the
    // marker.
    chain::Context ctx = Ctx();
    Intent in = BareIntent(kIntentStatusUploaded, kStorageStatusCommitted);
    in.DeadlineUnix = deadline;
    ASSERT_TRUE(SetIntent(keeper, ctx, SweepId(n), in));
    ASSERT_TRUE(Store().Set(UploadDeadlineKey(deadline, SweepId(n)), value));
  }
  // A missing intent is recorded as a failure and read as a blank one, so the test goes on without
  // dereferencing an empty result.
  Intent Read(uint32_t n) {
    chain::Context ctx = Ctx();
    auto in = GetIntent(keeper, ctx, SweepId(n));
    EXPECT_TRUE(in && in->found);
    return in && in->found ? in->value : Intent{};
  }
  // Counts raw index rows, due or not, so it also shows whether a sweep removed the stale entries
  // it passed over.
  size_t Rows(const core::Bytes& prefix) {
    size_t count = 0;
    auto it = Store().PrefixAscending(prefix);
    for (; (*it)->Valid(); (*it)->Next()) ++count;
    EXPECT_TRUE((*it)->Close());
    return count;
  }
  static core::Bytes Marker() { return core::Bytes{prefix::kMarker}; }
};

// Deals 0 to 69 are indexed from kNow - 100 to kNow - 31, so the first 64 entries are those of
// deals 0 to 63.
TEST(LifecycleSweep, BillingTakesTheDueFrontInTimeOrderAndLeavesTheRest) {
  SweepFixture f;
  // 70 due deals, one second apart; among the first 64, deals 3, 10 and 40 are stale: 3 has
  // moved its expiry, 10 is expired already, 40 is gone. Five more are not yet due.
  for (uint32_t n = 0; n < 70; ++n) {
    if (n == 3) {
      // The row says kNow - 97 and the record kNow + 5000; the sweep must go by the record and
      // leave the deal active.
      f.AddDeal(n, kNow + 5000, kNow - 100 + n);
    } else {
      f.AddDeal(n, kNow - 100 + n);
    }
  }
  {
    // Both edits leave the index rows in place: deal 10 keeps an entry for storage already
    // expired, deal 40 an entry with no intent behind it.
    chain::Context ctx = f.Ctx();
    Intent expired = f.Read(10);
    expired.StorageStatus = kStorageStatusExpired;
    ASSERT_TRUE(SetIntent(f.keeper, ctx, SweepId(10), expired));
    ASSERT_TRUE(f.Store().Delete(IntentKey(SweepId(40))));
  }
  for (uint32_t n = 70; n < 75; ++n) f.AddDeal(n, kNow + 1 + n);

  chain::Context ctx = f.Ctx();
  // Limit 0 works as 64 entries here. Stale ones use up the limit too: 64 taken, 61 expired, and
  // 75 - 64 = 11 rows left.
  SweepOutcome first = SweepExpiredBilling(f.keeper, ctx, kNow, 0);
  ASSERT_TRUE(first.status) << first.status.error().Text();
  EXPECT_EQ(first.count, 61u);
  EXPECT_EQ(f.Rows(BillingExpiryPrefix()), 11u);  // 6 due, 5 not yet
  for (uint32_t n : {0u, 1u, 63u}) EXPECT_EQ(f.Read(n).StorageStatus, kStorageStatusExpired);
  EXPECT_EQ(f.Read(3).StorageStatus, kStorageStatusActive);
  EXPECT_EQ(f.Read(64).StorageStatus, kStorageStatusActive);

  SweepOutcome second = SweepExpiredBilling(f.keeper, ctx, kNow, 0);
  ASSERT_TRUE(second.status);
  EXPECT_EQ(second.count, 6u);
  EXPECT_EQ(f.Rows(BillingExpiryPrefix()), 5u);
  for (uint32_t n = 70; n < 75; ++n) EXPECT_EQ(f.Read(n).StorageStatus, kStorageStatusActive);
  // An expiry equal to the block time is due.
  SweepOutcome at = SweepExpiredBilling(f.keeper, ctx, kNow + 71, 0);
  // Deal 70 is indexed at kNow + 1 + 70, exactly the time swept; deal 71 falls due a second later.
  ASSERT_TRUE(at.status);
  EXPECT_EQ(at.count, 1u);
}

// Deadlines run from kNow - 70 to kNow - 1, so all are due. The first sweep takes entries 0 to 63
// and counts 63, since entry 5 is stale; the second takes the other 6 and empties the index.
TEST(LifecycleSweep, UploadDeadlinesCloseSixtyFourABlock) {
  SweepFixture f;
  for (uint32_t n = 0; n < 70; ++n) f.AddUpload(n, kNow - 70 + n);
  {
    // Intent 5 has been finalised meanwhile: its entry is stale.
    chain::Context ctx = f.Ctx();
    Intent in = f.Read(5);
    in.Status = kIntentStatusFinalized;
    ASSERT_TRUE(SetIntent(f.keeper, ctx, SweepId(5), in));
  }
  chain::Context ctx = f.Ctx();
  SweepOutcome first = SweepExpiredUploadsWithEconomics(f.keeper, ctx, kNow, 64);
  ASSERT_TRUE(first.status) << first.status.error().Text();
  EXPECT_EQ(first.count, 63u);
  EXPECT_EQ(f.Read(0).Status, kIntentStatusExpired);
  EXPECT_EQ(f.Read(5).Status, kIntentStatusFinalized);
  EXPECT_EQ(f.Read(64).Status, kIntentStatusUploaded);
  SweepOutcome second = SweepExpiredUploadsWithEconomics(f.keeper, ctx, kNow, 64);
  ASSERT_TRUE(second.status);
  EXPECT_EQ(second.count, 6u);
  EXPECT_EQ(f.Rows(UploadDeadlinePrefix()), 0u);
}

TEST(LifecycleSweep, MalformedDueEntriesStopTheSweepButUndueOnesAreNeverRead) {
  struct Case {
    std::string name;
    core::Bytes value;
    int64_t deadline;
    bool fails;
  };
  // Deadline -5 becomes the unsigned key time 2^64 - 5, which int64_t cannot hold; it lies far
  // beyond kNow, yet it is refused and not passed over as undue.
  const std::vector<Case> cases = {
      {"due value 0x02", core::Bytes{0x02}, kNow - 1, true},
      {"due value 0x01 0x00", core::Bytes{0x01, 0x00}, kNow - 1, true},
      {"undue value 0x02", core::Bytes{0x02}, kNow + 1, false},
      {"time above 2^63 - 1", SweepFixture::Marker(), -5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SweepFixture f;
    f.AddUpload(1, c.deadline, c.value);
    chain::Context ctx = f.Ctx();
    SweepOutcome out = SweepExpiredUploadsWithEconomics(f.keeper, ctx, kNow, 0);
    if (c.fails) {
      ASSERT_FALSE(out.status);
      EXPECT_EQ(out.status.error().Text(), "intent lifecycle transition is invalid");
    } else {
      EXPECT_TRUE(out.status);
      EXPECT_EQ(out.count, 0u);
    }
  }
  // A time of 0 or less fails both sweeps before anything is read.
  SweepFixture f;
  chain::Context ctx = f.Ctx();
  EXPECT_FALSE(SweepExpiredBilling(f.keeper, ctx, 0, 0).status);
  EXPECT_FALSE(SweepExpiredUploadsWithEconomics(f.keeper, ctx, -1, 0).status);
}

// The resolver answers with an error, so a finalisation that asked it for economics would fail
// with "resolver called".
AutoFinalizer IdleFinalizer() {
  auto a = AutoFinalizer::New(
      [](chain::Context&, const Hash&, const Intent&) -> core::Result<FinalizeEconomics> {
        return core::Fail("resolver called");
      });
  EXPECT_TRUE(a);
  return std::move(*a);
}

TEST(LifecycleSweep, ThePassRunsItsStepsInOrderWithTheirLimits) {
  SweepFixture f;
  f.AddUpload(1, kNow - 1);
  f.AddDeal(2, kNow - 1);
  f.registry.redeemed_miners = 2;
  f.economics.subsidy_entries = 3;
  f.assurance.purged = 4;
  chain::Context ctx = f.Ctx();
  LifecycleBlockOutcome out = ProcessLifecycleBlock(f.keeper, ctx, kNow, IdleFinalizer());
  ASSERT_TRUE(out.status) << out.status.error().Text();
  // In order: auto-finalised intents, expired uploads, expired sessions, expired billing, subsidy
  // entries, purged intents, redeemed miners. The fakes report 2, 3 and 4, so a swap among those
  // counts would show.
  EXPECT_EQ(out.counts, (LifecycleBlockResult{0, 1, 0, 1, 3, 4, 2}));
  // The redemption sweep gets the block time and limit 0, while purges and subsidies are each
  // given 64.
  EXPECT_EQ(f.registry.redemption_sweeps, (std::vector<std::pair<int64_t, int32_t>>{{kNow, 0}}));
  EXPECT_EQ(f.assurance.purge_sweeps, std::vector<uint32_t>{64});
  ASSERT_FALSE(f.economics.calls.empty());
  EXPECT_EQ(f.economics.calls.back().operation, "SweepPermanentSubsidies");
  EXPECT_EQ(f.economics.calls.back().second, Amount(core::BigInt(64)));

  // Without the adapter, auto-finalisation and redemptions still run and are counted.
  SweepFixture g;
  g.registry.redeemed_miners = 2;
  g.keeper = g.keeper.WithEconomics(nullptr);
  chain::Context gctx = g.Ctx();
  LifecycleBlockOutcome bare = ProcessLifecycleBlock(g.keeper, gctx, kNow, IdleFinalizer());
  // The status is an error and the counts are still filled in, so a failed pass does not mean that
  // nothing was done.
  ASSERT_FALSE(bare.status);
  EXPECT_EQ(bare.status.error().Text(), "storage economics adapter is unavailable");
  EXPECT_EQ(bare.counts.RedeemedMiners, 2u);

  // A time of 0 fails the upload, session and billing sweeps; the others still run.
  SweepFixture h;
  h.registry.redeemed_miners = 1;
  h.assurance.purged = 2;
  chain::Context hctx = h.Ctx();
  h.events.Take();
  LifecycleBlockOutcome zero = ProcessLifecycleBlock(h.keeper, hctx, 0, IdleFinalizer());
  ASSERT_FALSE(zero.status);
  EXPECT_EQ(zero.status.error().Text(), "intent lifecycle transition is invalid");
  EXPECT_EQ(zero.counts.RedeemedMiners, 1u);
  EXPECT_EQ(zero.counts.PurgedIntents, 2u);
  EXPECT_EQ(h.assurance.purge_sweeps, std::vector<uint32_t>{64});
  std::vector<std::string> failed;
  // A failed step leaves an event whose first attribute is the step's name; the list below
  // therefore also fixes the order in which the three steps ran.
  for (const chain::Event& e : h.events.Events()) {
    if (e.type == "ostrel.storage.end_block_step_failed") failed.push_back(e.attributes[0].value);
  }
  EXPECT_EQ(failed, (std::vector<std::string>{"SweepExpiredUploads", "ExpireDueUploadSessions",
                                              "SweepExpiredBilling"}));
}

TEST(LifecycleSweep, AFailingSweepIsNamedInTheBlockAndTheEarlierWorkStays) {
  fakes::BlockHarness b;
  const AutoFinalizer finalizer = IdleFinalizer();
  // The hook drops the pass's outcome and returns success, so a failed step does not fail the
  // block and the other steps' work is committed.
  b.end_block = [&](chain::Context& ctx) {
    (void)ProcessLifecycleBlock(b.keeper, ctx, ctx.BlockTime(), finalizer);
    return core::Status();
  };
  {
    chain::Context ctx = b.Committed();
    Intent in = BareIntent(kIntentStatusFinalized, kStorageStatusActive);
    in.ExpiresAtUnix = b.time_unix + 3;  // due in the next block
    ASSERT_TRUE(SetIntent(b.keeper, ctx, SweepId(1), in));
    ASSERT_TRUE(b.keeper.store(ctx).Set(BillingExpiryKey(in.ExpiresAtUnix, SweepId(1)),
                                        SweepFixture::Marker()));
  }
  // Reads the committed state afresh at each call, so it sees what the block really left.
  auto read = [&]() {
    chain::Context ctx = b.Committed();
    return GetIntent(b.keeper, ctx, SweepId(1))->value;
  };
  // Purging comes after billing in the pass, so its failure must not undo the expiry of deal 1.
  b.assurance.failures.FailOn("SweepPurges", core::Error::New("purge failed"));
  auto block = b.RunBlock();
  ASSERT_TRUE(block) << block.error().Text();
  EXPECT_EQ(read().StorageStatus, kStorageStatusExpired);
  EXPECT_EQ(read().AccessReason, kAccessReasonBillingExpired);
  ASSERT_FALSE(block->end_block_events.empty());
  EXPECT_EQ(block->end_block_events.back(), (chain::Event{"ostrel.storage.end_block_step_failed", {}}
                                                 .Add("entry", "SweepPurges")
                                                 .Add("error", "purge failed")));
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
