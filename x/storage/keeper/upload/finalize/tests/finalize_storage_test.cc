/*
 * Exercises FinalizeStorage directly, below the message handler: it takes ready-made economics,
 * checks them and the stored commit records against each other, then activates the receipts and
 * schedules the miners' releases. The tests start from a fully committed fixture, derive economics
 * from the stored intent, optionally damage one record, and compare the store afterwards. Refusals
 * must leave every row as it was. The successful runs cover a term deal, deals whose receipts are
 * partly or wholly left inactive, and a permanent deal with nothing to pay out.
 */
#include "x/storage/keeper/upload/finalize/finalize_storage.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/state/release_tranches.h"
#include "x/storage/keeper/upload/finalize/tests/finalize_fixture.h"
#include "x/storage/keeper/upload/receipts/active_row.h"

namespace zelk::storage::keeper::testing {
namespace {

constexpr int64_t kAt = kNow;

// `now` serves both as the block time and as the finalisation time argument, so the two agree in
// these tests. `other` replaces the fixture's id to ask for an intent that does not exist.
core::Result<FinalizeResult> Finalize(FinalizeFixture& f, const FinalizeEconomics& e,
                                      int64_t now = kAt, const Hash* other = nullptr) {
  chain::Context ctx = f.Ctx(now, 20);
  return FinalizeStorage(f.keeper, ctx, other ? *other : f.id(), kFinalizeSourceOwner, now, e);
}

// Rewrites the summary alone and leaves the pending activation rows and aggregates untouched,
// which is how the cases make the records disagree. A failed ASSERT in here leaves only this
// helper, not the calling test.
void EditSummary(FinalizeFixture& f, const std::function<void(CommitSummary&)>& edit) {
  chain::Context ctx = f.Ctx();
  auto s = GetCommitSummary(f.keeper, ctx, f.id(), 2);
  ASSERT_TRUE(s && s->found);
  CommitSummary c = s->value;
  edit(c);
  ASSERT_TRUE(SetCommitSummary(f.keeper, ctx, f.id(), c));
}

// The same for one miner's aggregate. The aggregate must already exist, so this works only after
// the commits.
void EditAggregate(FinalizeFixture& f, uint32_t miner,
                   const std::function<void(MinerIntentAggregate&)>& edit) {
  chain::Context ctx = f.Ctx();
  auto a = GetMinerIntentAggregate(f.keeper, ctx, f.id(), miner);
  ASSERT_TRUE(a && a->found);
  MinerIntentAggregate v = a->value;
  edit(v);
  ASSERT_TRUE(SetMinerIntentAggregate(f.keeper, ctx, f.id(), miner, v));
}

TEST(FinalizeStorage, RefusalsComeInOrderAndWriteNothing) {
  using Economics = std::function<void(FinalizeEconomics&)>;
  struct Case {
    std::string name;
    std::function<void(FinalizeFixture&)> setup;
    Economics economics;
    int64_t now;
    std::string want;  // "<id>" stands for the intent id
  };
  const auto none = [](FinalizeFixture&) {};
  const auto same = [](FinalizeEconomics&) {};
  const std::string mismatch = "pending activation facts do not match summary/aggregates: ";
  // The rows follow the order of the checks: status, economics, commit summary, pending facts,
  // tranches, miner capacity, then the active index. Several rows can share a text, so the row
  // name in the trace tells which one failed.
  const std::vector<Case> cases = {
      {"finalized before anything else",
       [](FinalizeFixture& f) {
         // Also removes the summary, and the economics edit unsets the pool. The status answer
         // must win over both.
         f.EditIntent([](Intent& i) { i.Status = 5; });
         ASSERT_TRUE(f.Store().Delete(CommitSummaryKey(f.id())));
       },
       [](FinalizeEconomics& e) { e.MinerPool.reset(); }, kAt, "intent is already finalized"},
      {"still committing",
       [](FinalizeFixture& f) { f.EditIntent([](Intent& i) { i.Status = 2; }); }, same, kAt,
       "intent is not ready to finalize"},
      {"no miner pool", none, [](FinalizeEconomics& e) { e.MinerPool.reset(); }, kAt,
       "finalize economics are invalid"},
      {"negative miner pool", none, [](FinalizeEconomics& e) { e.MinerPool = core::BigInt(-1); },
       kAt, "finalize economics are invalid"},
      {"miner pool of 129 bits", none,
       [](FinalizeEconomics& e) { e.MinerPool = core::BigInt(1) << 128; }, kAt,
       "finalize economics are invalid"},
      {"time 0", none, same, 0, "finalize economics are invalid"},
      {"release epoch 0", none, [](FinalizeEconomics& e) { e.ReleaseEpochSeconds = 0; }, kAt,
       "finalize economics are invalid"},
      {"reserve above the locked fee", none,
       [](FinalizeEconomics& e) { e.PermanentReserve = core::BigInt(1'000'001); }, kAt,
       "finalize economics are invalid"},
      {"pool above the fee less the reserve", none,
       [](FinalizeEconomics& e) {
         // With 1 held back from a fee of 1,000,000, at most 999,999 is left for the pool, so this
         // pool is one too large.
         e.PermanentReserve = core::BigInt(1);
         e.MinerPool = core::BigInt(1'000'000);
       },
       kAt, "finalize economics are invalid"},
      {"expiry past the largest time", none, same, std::numeric_limits<int64_t>::max() - 10,
       "finalize economics are invalid"},
      {"permanent deal without a window",
       [](FinalizeFixture& f) { f.EditIntent([](Intent& i) { i.Policy.DurationSeconds = 0; }); },
       [](FinalizeEconomics& e) { e.PermanentWindowSeconds = 0; }, kAt,
       "finalize economics are invalid"},
      {"no commit summary",
       [](FinalizeFixture& f) { ASSERT_TRUE(f.Store().Delete(CommitSummaryKey(f.id()))); }, same,
       kAt, "commit summary for <id> not found"},
      {"coverage not ready",
       [](FinalizeFixture& f) {
         // All twelve receipts are still there; the cleared flag alone is enough to refuse.
         EditSummary(f, [](CommitSummary& s) { s.CoverageReady = false; });
       },
       same, kAt, "intent is not ready to finalize"},
      {"a pending activation missing",
       [](FinalizeFixture& f) {
         // Slots are numbered six to a segment, so slot 9 is shard 3 of the second segment, held
         // by miner 4. Removing its row leaves 11 facts against the 12 in the summary.
         ASSERT_TRUE(f.Store().Delete(PendingActivationKey(f.id(), 4, 9)));
       },
       same, kAt, mismatch + "11 facts, summary 12"},
      {"a slot outside the bitmap",
       [](FinalizeFixture& f) {
         // Bits run from the high end of the byte: slot 0 is 0x80 and slot 3 is 0x10, the bit that
         // 0xEF clears. The pending row for slot 3 remains, hence the mismatch.
         EditSummary(f, [](CommitSummary& s) { s.ReceiptBitmap[0] &= 0xEF; });  // slot 3
       },
       same, kAt, mismatch + "slot 3 is not in the bitmap"},
      {"an aggregate's count",
       [](FinalizeFixture& f) {
         // Miner 2 holds one shard in each of the two segments, so the pending rows give 2 while
         // the aggregate now claims 3.
         EditAggregate(f, 2, [](MinerIntentAggregate& a) { a.CommittedReceipts = 3; });
       },
       same, kAt, mismatch + "miner 2 aggregate 3 facts 2"},
      {"a tranche count",
       [](FinalizeFixture& f) { f.EditIntent([](Intent& i) { i.ReleaseTrancheCount = 1; }); }, same,
       kAt, "deal release tranche invariant is broken"},
      {"a tranche row",
       [](FinalizeFixture& f) {
         // A leftover row at any index blocks the deal, even though the intent counts no tranches.
         // Two bytes cannot be decoded, so the decoder's message is appended to the usual one.
         ASSERT_TRUE(f.Store().Set(ReleaseTrancheKey(f.id(), 3), core::Bytes{1, 2}));
       },
       same, kAt,
       "deal release tranche invariant is broken: deal release tranche width 2 is not 50+36*n or "
       "58+36*n"},
      {"distinct miners",
       [](FinalizeFixture& f) { EditSummary(f, [](CommitSummary& s) { s.DistinctMiners = 5; }); },
       same, kAt, "deal release tranche invariant is broken"},
      {"a deferred release row already there",
       [](FinalizeFixture& f) {
         // This is the key the deal would write itself, one release epoch after finalisation.
         // Finding it taken is an error, not something to overwrite.
         ASSERT_TRUE(f.Store().Set(DeferredReleaseKey(kAt + 86'400, f.id()), core::Bytes{1}));
       },
       same, kAt, "deal release tranche invariant is broken"},
      {"a miner gone",
       [](FinalizeFixture& f) { ASSERT_TRUE(f.Store().Delete(keeper::MinerKey(4))); }, same, kAt,
       "miner 4 not found"},
      {"a reservation above the miner's",
       [](FinalizeFixture& f) {
         // 2^50 bytes is more than the miner's own counter holds, so releasing it would take that
         // counter below zero.
         EditAggregate(f, 3, [](MinerIntentAggregate& a) { a.ReservedBytes = 1ull << 50; });
       },
       same, kAt, "capacity counter overflow"},
      {"an active row already there",
       [](FinalizeFixture& f) {
         // The sequence counter and both index rows agree with one another here. The refusal comes
         // from the intent having an active row before it was activated.
         Miner m = f.GetMiner(1);
         m.ActiveNextSeq = 2;
         chain::Context ctx = f.Ctx();
         ASSERT_TRUE(f.registry.SetMiner(ctx, m));
         ASSERT_TRUE(PutActiveRows(f.Store(), 1, 1, f.id(), 0));
       },
       same, kAt, "active index invariant is broken: active index is not empty before activation"},
      {"an aggregate with active state",
       [](FinalizeFixture& f) {
         // One reward byte is enough: an aggregate must carry no active amounts until this call
         // sets them.
         EditAggregate(f, 5, [](MinerIntentAggregate& a) { a.RewardBytes = 1; });
       },
       same, kAt, "active index invariant is broken: miner 5 still has active aggregate state"},
      {"a shard reference already active",
       [](FinalizeFixture& f) {
         // The hash is that of miner 3's shard in the second segment, so the clash appears only
         // when that slot is reached.
         const Hash h = f.seeded.shard_hashes[1][2];
         ShardRef r{1, 1, 1000};
         ASSERT_TRUE(f.Store().Set(ShardRefKey(3, f.id(), h), EncodeShardRef(r)));
       },
       same, kAt, "active index invariant is broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalizeFixture f;
    f.CommitAll();
    // Worked out before the setup so that the figures stay those of the undamaged intent.
    // Otherwise a case that edits the intent would change its economics as well, and could be
    // refused for a different reason.
    FinalizeEconomics e = f.Economics();
    c.setup(f);
    c.economics(e);
    const auto before = f.Dump();
    auto r = Finalize(f, e, c.now);
    ASSERT_FALSE(r);
    std::string want = c.want;
    if (auto at = want.find("<id>"); at != std::string::npos) want.replace(at, 4, f.IdHex());
    EXPECT_EQ(r.error().Text(), want);
    // Matters most for the last rows, where the fault concerns a single miner or shard: anything
    // already written for the others would show up here.
    EXPECT_EQ(f.Dump(), before);
  }
  FinalizeFixture f;
  f.CommitAll();
  Hash other{};
  other.fill(0x01);
  // The id is filled with 0x01 while the seeded one is filled with 0x5F, so the economics are
  // valid and only the lookup can fail.
  auto missing = Finalize(f, f.Economics(), kAt, &other);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "intent " + core::HexEncode(other) + " not found");
}

TEST(FinalizeStorage, ATermDealIsActivatedAndScheduled) {
  FinalizeFixture f;
  f.CommitAll();
  // Kept from before the call, since the released reservation is checked as a difference.
  const Miner miner1 = f.GetMiner(1);
  const FinalizeEconomics e = f.Economics();
  // 1,000,000 less 10%, 5% and 2.5%: 825,000 for the miners.
  ASSERT_EQ(e.MinerPool, core::BigInt(825'000));
  auto r = Finalize(f, e);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->PendingReceipts, 12);
  EXPECT_EQ(r->ActivatedReceipts, 12);
  // Twelve shards of 1000 bytes.
  EXPECT_EQ(r->ActiveBytes, 12'000u);
  EXPECT_EQ(r->DeferredMinerFee, core::BigInt(825'000));
  EXPECT_EQ(r->ExpiresAtUnix, kAt + kTermSeconds);

  // The intent is read back from the store, so these lines check what was saved and not just what
  // was returned.
  const Intent in = f.ReadIntent();
  EXPECT_EQ(in.Status, 5);
  EXPECT_EQ(in.StorageStatus, 3);
  EXPECT_EQ(in.FinalizedAtUnix, kAt);
  EXPECT_EQ(in.FinalizedAtHeight, 20u);
  EXPECT_EQ(in.FinalizeSource, 1);
  EXPECT_EQ(in.ExpiresAtUnix, kAt + kTermSeconds);
  // The count rises from 0 to 1, and the tranche is stored under index 0.
  EXPECT_EQ(in.ReleaseTrancheCount, 1u);
  EXPECT_EQ(in.LockedFee, core::BigInt(1'000'000));  // the fee is the caller's

  chain::Context ctx = f.Ctx();
  auto t = GetDealReleaseTranche(f.keeper, ctx, f.id(), 0);
  ASSERT_TRUE(t && t->found);
  EXPECT_EQ(t->value.StartUnix, kAt);
  EXPECT_EQ(t->value.EndUnix, kAt + kTermSeconds);
  EXPECT_EQ(t->value.ReleaseEpochSeconds, 86'400);
  EXPECT_EQ(t->value.Total, core::BigInt(825'000));
  ASSERT_EQ(t->value.Shares.size(), 6u);
  // Two receipts each: 137,500 a miner.
  for (const DealReleaseShare& s : t->value.Shares) EXPECT_EQ(s.Share, core::BigInt(137'500));
  // The first release falls due one epoch, here a day, after finalisation, and the billing expiry
  // sits at the end of the term. Both rows are keyed by time and then intent.
  EXPECT_TRUE(f.Store().Get(DeferredReleaseKey(kAt + 86'400, f.id()))->has_value());
  EXPECT_TRUE(f.Store().Get(BillingExpiryKey(kAt + kTermSeconds, f.id()))->has_value());
  // The subsidy row belongs to permanent deals. The pending rows are used up, and each of the
  // twelve slots now has a reverse active row instead.
  EXPECT_EQ(f.Count(core::Bytes{prefix::kPermanentSubsidy}), 0u);
  EXPECT_EQ(f.Count(PendingActivationPrefix(f.id())), 0u);
  EXPECT_EQ(f.Count(ReverseActivePrefix(f.id())), 12u);

  const Miner after1 = f.GetMiner(1);
  // Miner 1 reserved 2500 bytes and its two shards took 2000; the unused 500 goes back to the
  // miner.
  EXPECT_EQ(after1.ReservedBytes, miner1.ReservedBytes - 500);
  EXPECT_EQ(after1.ActiveReceipts, 2u);
  // Sequences start at 1, so after two receipts the next free one is 3.
  EXPECT_EQ(after1.ActiveNextSeq, 3u);
  EXPECT_EQ(after1.StoredBytes, 2000u);
  auto a1 = GetMinerIntentAggregate(f.keeper, ctx, f.id(), 1);
  ASSERT_TRUE(a1 && a1->found);
  // Cleared together with the release above, so the same 500 bytes cannot be given back twice.
  EXPECT_EQ(a1->value.ReservedBytes, 0u);
  EXPECT_EQ(a1->value.ActiveReceipts, 2);
  EXPECT_EQ(a1->value.ActiveBytes, 2000u);
  EXPECT_EQ(a1->value.RewardBytes, 2000u);
  // Miner 1's rows: sequence 1 holds slot 0, sequence 2 slot 6, and they point at each other.
  EXPECT_EQ(**f.Store().Get(ForwardActiveKey(1, 1)), core::Bytes(KeyBytes({}).Id(f.id()).U16(0)));
  EXPECT_EQ(**f.Store().Get(ForwardActiveKey(1, 2)), core::Bytes(KeyBytes({}).Id(f.id()).U16(6)));
  EXPECT_EQ(**f.Store().Get(ReverseActiveKey(f.id(), 6)), core::Bytes(KeyBytes({}).U32(1).U64(2)));
  auto ref = GetShardRef(f.keeper, ctx, 1, f.id(), f.seeded.shard_hashes[0][0]);
  ASSERT_TRUE(ref && ref->found);
  // The shard hashes in the fixture are all different, so this one is referenced by a single slot.
  EXPECT_EQ(ref->value.ActiveRefs, 1);

  // At this level a repeat is an error. It is the message handler that answers the owner with Ok.
  auto again = Finalize(f, e);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "intent is already finalized");
}

// Skipping activation does not fail the deal: it is still finalised, and the miners keep their
// shares of the fee.
TEST(FinalizeStorage, ThePartsThatAreNotActivated) {
  struct Case {
    std::string name;
    std::function<void(FinalizeFixture&)> setup;
    uint16_t activated;
  };
  const std::vector<Case> cases = {
      // Miner 3's two receipts stay committed, unactivated; it keeps its share.
      {"the owner's own miner",
       [](FinalizeFixture& f) {
         // Making miner 3's address the owner turns its two receipts into the owner's own, so 12
         // less 2 are activated.
         const Address own = f.GetMiner(3).Address;
         f.EditIntent([&](Intent& i) { i.Owner = own; });
       },
       10},
      {"an access reason",
       [](FinalizeFixture& f) { f.EditIntent([](Intent& i) { i.AccessReason = 3; }); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalizeFixture f;
    f.CommitAll();
    c.setup(f);
    auto r = Finalize(f, f.Economics());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->PendingReceipts, 12);
    EXPECT_EQ(r->ActivatedReceipts, c.activated);
    EXPECT_EQ(r->ActiveBytes, c.activated * 1000u);
    // Receipts that were not activated lose their pending rows as well, so none of them waits for
    // a later activation.
    EXPECT_EQ(f.Count(PendingActivationPrefix(f.id())), 0u);
    EXPECT_EQ(f.ReadIntent().Status, 5);
    chain::Context ctx = f.Ctx();
    auto t = GetDealReleaseTranche(f.keeper, ctx, f.id(), 0);
    ASSERT_TRUE(t && t->found);
    ASSERT_EQ(t->value.Shares.size(), 6u);
    EXPECT_EQ(t->value.Shares[2].MinerID, 3u);
    // 825,000 over 12 committed receipts, times two. Dividing by the 10 activated ones would give
    // another figure, so this shows that shares follow commitments.
    EXPECT_EQ(t->value.Shares[2].Share, core::BigInt(137'500));
  }
}

TEST(FinalizeStorage, APermanentDealWithNoMinerPool) {
  FinalizeFixture f;
  f.CommitAll();
  // Edited before the economics are derived, because those read the stored intent: a fee of 0 then
  // yields a pool of 0.
  f.EditIntent([](Intent& i) {
    i.Policy.DurationSeconds = 0;
    i.LockedFee = core::BigInt(0);
  });
  const FinalizeEconomics e = f.Economics();
  ASSERT_EQ(e.MinerPool, core::BigInt(0));
  auto r = Finalize(f, e);
  ASSERT_TRUE(r) << r.error().Text();
  // Zero stands for a deal that does not expire, so no billing expiry row is expected below.
  EXPECT_EQ(r->ExpiresAtUnix, 0);
  EXPECT_EQ(f.ReadIntent().ExpiresAtUnix, 0);
  // The window is 30 years of 365 days in seconds. It limits the release schedule, not the deal
  // itself.
  const int64_t window_end = kAt + 946'080'000;
  EXPECT_TRUE(f.Store().Get(PermanentSubsidyKey(window_end, f.id()))->has_value());
  // With an empty pool there is nothing to release, so no release is scheduled, yet the tranche is
  // still written, with zero shares and the window's end.
  EXPECT_EQ(f.Count(core::Bytes{prefix::kDeferredRelease}), 0u);
  EXPECT_EQ(f.Count(core::Bytes{prefix::kBillingExpiry}), 0u);
  chain::Context ctx = f.Ctx();
  auto t = GetDealReleaseTranche(f.keeper, ctx, f.id(), 0);
  ASSERT_TRUE(t && t->found);
  EXPECT_EQ(t->value.EndUnix, window_end);
  for (const DealReleaseShare& s : t->value.Shares) EXPECT_EQ(s.Share, core::BigInt(0));
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
