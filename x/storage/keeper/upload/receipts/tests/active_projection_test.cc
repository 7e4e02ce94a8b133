/*
 * Runs active rows through their whole life on a real committed intent: activation, the
 * cross-check of the indexes, deactivation and activation again. Prepare seeds and commits the
 * intent and has to come first; Activate then gathers the changes in a projection and commits
 * them, as a caller would. The later tests start from that state and either make the deal
 * ineligible or damage one stored row, miner or intent field. Counters are read back from the
 * store, so they show what the commit wrote and not what the projection held.
 */
#include "x/storage/keeper/upload/receipts/active_projection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/commits/batch_commit.h"
#include "x/storage/keeper/upload/commits/tests/commit_fixture.h"
#include "x/storage/keeper/upload/receipts/active_row.h"

namespace zelk::storage::keeper::testing {
namespace {

// Three 1000-byte segments over miners 1, 2 and 3; slots 0 and 6 (both miner 1) share a hash.
SeededIntent SharedHash() {
  SeededIntent s;
  s.id.fill(0x66);
  s.file_size = 3000;
  s.segment_size = 1000;
  for (uint32_t g = 0; g < 3; ++g) {
    // Each miner holds two shards of every segment, so miner 1 has slots 0 and 3, then 6 and 9,
    // then 12 and 15.
    s.miners.push_back({1, 2, 3, 1, 2, 3});
    std::array<Hash, 6> h{};
    // Segment 0 gets fills 0x10 to 0x15, segment 1 0x20 to 0x25 and segment 2 0x30 to 0x35, so no
    // two slots share a hash until the next step makes them.
    for (uint8_t i = 0; i < 6; ++i) h[i].fill(static_cast<uint8_t>(0x10 * (g + 1) + i));
    s.shard_hashes.push_back(h);
  }
  // Slot 6 takes slot 0's hash, which makes miner 1 hold one shard twice within one intent.
  s.shard_hashes[1][0] = s.shard_hashes[0][0];
  return s;
}

// Adds to the commit fixture a prepared deal and the gather-then-commit sequence. The deal is kept
// in `intent` as a copy that tests can alter without touching the store.
class ActiveFixture : public CommitFixture {
 public:
  // Seeds `s`, commits slots 0, 6 and 1 and marks the intent a finalised deal.
  void Prepare(const SeededIntent& s) {
    Seed(s);
    chain::Context ctx = Ctx();
    // Pairs are segment and shard, so {1, 0} is slot 6. Only these three slots have receipts, and
    // the other fifteen can never become active.
    auto resp = BatchCommitStorage(keeper, ctx, Batch({{0, 0}, {1, 0}, {0, 1}}));
    ASSERT_TRUE(resp) << resp.error().Text();
    auto in = GetIntent(keeper, ctx, s.id);
    ASSERT_TRUE(in && in->found);
    intent = in->value;
    // Only the copy changes here. The stored intent takes these values when a projection is
    // committed with it.
    intent.Status = 5;
    intent.StorageStatus = 3;
  }

  // The projection is local, so an error in gathering drops it before anything is written.
  core::Result<ActiveChange> Activate(const Intent& in, int64_t time = kNow) {
    chain::Context ctx = Ctx();
    ActiveProjection p;
    ASSIGN_OR_RETURN(ActiveChange c, activateEligibleReceipts(keeper, ctx, p, time, seeded.id, in));
    RETURN_IF_ERROR(commitActiveProjection(keeper, ctx, p, seeded.id, in));
    return c;
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; on a failed read
  // the caller gets an empty aggregate.
  MinerIntentAggregate Aggregate(uint32_t miner) {
    chain::Context ctx = Ctx();
    auto a = GetMinerIntentAggregate(keeper, ctx, seeded.id, miner);
    EXPECT_TRUE(a && a->found);
    return a ? a->value : MinerIntentAggregate{};
  }

  Intent intent;
};

TEST(ActiveProjection, SharedShardCountsOnceInRewardAndStoredBytes) {
  ActiveFixture f;
  f.Prepare(SharedHash());
  auto on = f.Activate(f.intent);
  ASSERT_TRUE(on) << on.error().Text();
  // Three rows of 250 bytes each make 750, with the shared shard counted both times.
  EXPECT_EQ(on->receipts, 3);
  EXPECT_EQ(on->bytes, 750u);
  Miner m1 = f.GetMiner(1);
  // Miner 1 has two rows but one distinct shard: 500 active bytes against 250 stored and 250
  // rewarded. Sequences 1 and 2 are used, so the allocator stands at 3.
  EXPECT_EQ(m1.ActiveReceipts, 2u);
  EXPECT_EQ(m1.StoredBytes, 250u);
  EXPECT_EQ(m1.ActiveNextSeq, 3u);
  MinerIntentAggregate a1 = f.Aggregate(1);
  EXPECT_EQ(a1.ActiveReceipts, 2);
  EXPECT_EQ(a1.ActiveBytes, 500u);
  EXPECT_EQ(a1.RewardBytes, 250u);
  chain::Context ctx = f.Ctx();
  auto ref = GetShardRef(f.keeper, ctx, 1, f.seeded.id, f.seeded.shard_hashes[0][0]);
  ASSERT_TRUE(ref && ref->found);
  // Both slots count on the one reference, so dropping a single row would not yet free the shard's
  // stored bytes.
  EXPECT_EQ(ref->value.ActiveRefs, 2);
  // Miner 1's rows in slot order: sequence 1 holds slot 0, sequence 2 slot 6.
  for (const auto& [seq, slot] : std::vector<std::pair<uint64_t, uint16_t>>{{1, 0}, {2, 6}}) {
    auto fwd = f.Store().Get(ForwardActiveKey(1, seq));
    ASSERT_TRUE(fwd && fwd->has_value());
    // Byte 33 is the low byte of the slot, which is enough for slots below 256.
    EXPECT_EQ((**fwd)[33], slot);
  }
  auto found = validateActiveIndexes(f.keeper, ctx, f.seeded.id, f.intent);
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_TRUE(*found);

  // A new projection is needed, as the one used to activate held copies of the counters from
  // before that commit.
  ActiveProjection off;
  auto removed = deactivateActiveReceipts(f.keeper, ctx, off, f.seeded.id, f.intent);
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(removed->receipts, 3);
  EXPECT_EQ(removed->bytes, 750u);
  ASSERT_TRUE(commitActiveProjection(f.keeper, ctx, off, f.seeded.id, f.intent));
  m1 = f.GetMiner(1);
  EXPECT_EQ(m1.ActiveReceipts, 0u);
  EXPECT_EQ(m1.StoredBytes, 0u);
  EXPECT_EQ(m1.ActiveNextSeq, 3u);  // numbers are never given out again
  // Reserved and used bytes keep their earlier values; only the active part of the aggregate goes
  // back to 0.
  EXPECT_EQ(f.Aggregate(1), (MinerIntentAggregate{a1.ReservedBytes, a1.UsedBytes, 0, 0, 2, 0}));
  // False without an error means that no rows are left, not that they disagree.
  EXPECT_FALSE(*validateActiveIndexes(f.keeper, ctx, f.seeded.id, f.intent));
  auto again = f.Activate(f.intent);
  ASSERT_TRUE(again) << again.error().Text();
  // Miner 1's first new row takes sequence 3, although 1 and 2 are empty again.
  auto fwd = f.Store().Get(ForwardActiveKey(1, 3));
  ASSERT_TRUE(fwd && fwd->has_value());
}

TEST(ActiveProjection, AnOwnerRunMinerIsNeverActivated) {
  ActiveFixture f;
  SeededIntent s = SharedHash();
  // The owner is the address of miner 1's own key, which makes that miner's slots 0 and 6
  // ineligible while miner 2's slot 1 is not.
  s.owner = eth::AddressOf(MinerKey(1));
  f.Prepare(s);
  auto on = f.Activate(f.intent);
  ASSERT_TRUE(on) << on.error().Text();
  EXPECT_EQ(on->receipts, 1);  // miner 2's slot only
  EXPECT_EQ(f.GetMiner(1).ActiveReceipts, 0u);
  // Skipped receipts use up no sequence number.
  EXPECT_EQ(f.GetMiner(1).ActiveNextSeq, 1u);
  EXPECT_EQ(f.Aggregate(1).RewardBytes, 0u);
  EXPECT_EQ(f.GetMiner(2).ActiveReceipts, 1u);
}

TEST(ActiveProjection, IneligibleDealsActivateNothing) {
  struct Case {
    std::string name;
    void (*mutate)(Intent&);
    int64_t time;
  };
  // Each case breaks one condition of eligibility. Expiry is inclusive: a deal whose expiry equals
  // the time asked has already expired.
  const std::vector<Case> cases = {
      {"time 0", [](Intent&) {}, 0},
      {"expires at the block time", [](Intent& i) { i.ExpiresAtUnix = kNow; }, kNow},
      {"access reason set", [](Intent& i) { i.AccessReason = 1; }, kNow},
      {"not finalised", [](Intent& i) { i.Status = 4; }, kNow},
      {"storage expired", [](Intent& i) { i.StorageStatus = 4; }, kNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiveFixture f;
    f.Prepare(SharedHash());
    Intent in = f.intent;
    c.mutate(in);
    // Ineligibility is no error: activation succeeds with an empty change, and the commit still
    // runs.
    auto on = f.Activate(in, c.time);
    ASSERT_TRUE(on) << on.error().Text();
    EXPECT_EQ(on->receipts, 0);
    EXPECT_EQ(f.GetMiner(1).ActiveReceipts, 0u);
  }
}

TEST(ActiveProjection, BrokenIndexesAreReported) {
  ActiveFixture f;
  f.Prepare(SharedHash());
  ASSERT_TRUE(f.Activate(f.intent));
  chain::Context ctx = f.Ctx();
  // Sequence 1 of miner 1 is slot 0's row, so its reverse row now points to nothing.
  ASSERT_TRUE(f.Store().Delete(ForwardActiveKey(1, 1)));
  auto found = validateActiveIndexes(f.keeper, ctx, f.seeded.id, f.intent);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Text(), "active index invariant is broken: reverse-only orphan for slot 0");
  // Activation needs an intent without active state. Miner 1's aggregate still counts its rows,
  // and that is what gets reported here, not the orphan.
  auto again = f.Activate(f.intent);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(),
            "active index invariant is broken: miner 1 still has active aggregate state");
}

// Each way the active rows of an activated deal can be broken, and the check's exact refusal.
// Activation gave slot 0 (miner 1) sequence 1, slot 1 (miner 2) sequence 1 and slot 6 (miner 1)
// sequence 2.
TEST(ActiveProjection, EveryIndexInvariantRefusesWithItsText) {
  struct Case {
    const char* name;
    std::function<void(ActiveFixture&, Intent&)> apply;
    std::string error;
  };
  const std::string broken = "active index invariant is broken: ";
  const Case cases[] = {
      {"a forward row without its reverse row",
       [](ActiveFixture& f, Intent&) {
         // The forward row for slot 6, miner 1's sequence 2, stays behind alone.
         ASSERT_TRUE(f.Store().Delete(ReverseActiveKey(f.seeded.id, 6)));
       },
       "forward-only orphan for slot 6"},
      {"a reverse row without its forward row",
       [](ActiveFixture& f, Intent&) { ASSERT_TRUE(f.Store().Delete(ForwardActiveKey(2, 1))); },
       "reverse-only orphan for slot 1"},
      {"a reverse row naming another row",
       [](ActiveFixture& f, Intent&) {
         // The forward row is at sequence 1 but the reverse row says 7. The mismatch is reported
         // from the forward side.
         ASSERT_TRUE(f.Store().Set(ReverseActiveKey(f.seeded.id, 1), ReverseActiveValue(2, 7)));
       },
       "forward-only orphan for slot 1"},
      {"a reverse row of the wrong width",
       [](ActiveFixture& f, Intent&) {
         // Slot 5 was never committed, so this adds a stray row and replaces none. The text gives
         // key and value lengths: 1 + 32 + 2 = 35 bytes, and 2 where 12 are due.
         ASSERT_TRUE(f.Store().Set(ReverseActiveKey(f.seeded.id, 5), core::Bytes{1, 2}));
       },
       "reverse index shape 35/2"},
      {"a forward row of the wrong width",
       [](ActiveFixture& f, Intent&) {
         // The key is sound at 1 + 4 + 8 = 13 bytes; the value has 3 instead of 34.
         ASSERT_TRUE(f.Store().Set(ForwardActiveKey(1, 2), core::Bytes{1, 2, 3}));
       },
       "forward index shape 13/3"},
      {"a miner without a sequence allocator",
       [](ActiveFixture& f, Intent&) {
         Miner m = f.GetMiner(2);
         // Allocators start at 1, so 0 cannot belong to a miner that has rows.
         m.ActiveNextSeq = 0;
         chain::Context ctx = f.Ctx();
         ASSERT_TRUE(f.registry.SetMiner(ctx, m));
       },
       "miner 2 has no active sequence allocator"},
      {"a sequence the allocator has not given out",
       [](ActiveFixture& f, Intent&) {
         Miner m = f.GetMiner(1);
         // The allocator holds the next number to give out, so 2 allows sequence 1 but not the
         // existing row 2.
         m.ActiveNextSeq = 2;
         chain::Context ctx = f.Ctx();
         ASSERT_TRUE(f.registry.SetMiner(ctx, m));
       },
       "forward sequence 2 outside allocator"},
      {"a slot outside the intent's geometry",
       [](ActiveFixture&, Intent& in) { in.SegmentCount = 1; },
       "forward slot 6 outside geometry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case keeps one kind of damage from hiding another.
    ActiveFixture f;
    f.Prepare(SharedHash());
    ASSERT_TRUE(f.Activate(f.intent));
    // The geometry case edits this copy alone: one segment allows slots 0 to 5, so the stored row
    // for slot 6 falls outside.
    Intent in = f.intent;
    c.apply(f, in);
    chain::Context ctx = f.Ctx();
    auto found = validateActiveIndexes(f.keeper, ctx, f.seeded.id, in);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().Text(), broken + c.error);
    // Deactivation runs the same check first and refuses alike.
    ActiveProjection p;
    auto off = deactivateActiveReceipts(f.keeper, ctx, p, f.seeded.id, in);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().Text(), broken + c.error);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
