/*
 * Calls CreateIntent directly with hand-built plans and checks both the records it writes and the
 * rows it leaves alone. Plan supplies a valid starting point, a test bends one part of it, and
 * Rows captures the whole store so that a refusal can be compared byte for byte. No message
 * framework stands around these calls to discard writes, so an unchanged store shows that
 * CreateIntent finished its checks before its first write.
 */
#include "x/storage/keeper/upload/intents/create_intent.h"

#include <gtest/gtest.h>

#include "platform/core/bigint.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/types/rules/receipt_root.h"

namespace zelk::storage::keeper {
namespace {

using testing::Addr;
using testing::KeeperFixture;
using testing::kNow;

Hash Id(uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

// A plan of `segments` segments (in the given index order) reserving per miner as given.
CreateIntentPlan Plan(std::vector<uint16_t> order, std::map<uint32_t, uint64_t> reservations) {
  CreateIntentPlan p;
  p.Intent.SchemaVersion = 2;
  p.Intent.Owner = Addr(0x11);
  p.Intent.SegmentCount = static_cast<uint16_t>(order.size());
  p.Intent.CommitMode = kCommitModePinned;
  p.Intent.DeadlineUnix = kNow + 100;
  p.Intent.Status = kIntentStatusPending;
  for (uint16_t i : order) {
    SegmentWrite w;
    w.Index = i;
    w.State.Size = 100 + i;
    // Index plus one keeps the hash of segment 0 different from the zero hash and tells the
    // segments apart.
    w.State.ShardHashes[0] = Id(static_cast<uint8_t>(i + 1));
    // Bookings come from Reservations and not from these ids: several tests succeed with miner 1
    // as the only registered miner.
    w.State.MinerIDs = {1, 2, 3, 1, 2, 3};
    p.Segments.push_back(w);
  }
  p.Reservations = std::move(reservations);
  return p;
}

// The store's keys and values in key order, so equality catches a changed value as well as an
// added or removed row.
struct Snapshot {
  std::vector<std::pair<core::Bytes, core::Bytes>> rows;
  bool operator==(const Snapshot&) const = default;
};

// Walks from the empty key with no upper bound, copying keys and values out because the iterator
// moves on. Call it after the test's own setup writes, or those show up as differences.
Snapshot Rows(KeeperFixture& f) {
  Snapshot s;
  auto it = f.Store().Ascending({}, std::nullopt);
  for (; (*it)->Valid(); (*it)->Next()) {
    s.rows.emplace_back(core::Bytes((*it)->Key().begin(), (*it)->Key().end()),
                        core::Bytes((*it)->Value().begin(), (*it)->Value().end()));
  }
  EXPECT_TRUE((*it)->Close());
  return s;
}

// Rewrites the stored miner, keeping its capacity and status. It returns void because ASSERT_TRUE
// leaves the function with a bare return.
void SetUsage(KeeperFixture& f, uint32_t id, uint64_t used, uint64_t reserved) {
  Miner m = f.GetMiner(id);
  m.UsedBytes = used;
  m.ReservedBytes = reserved;
  chain::Context ctx = f.Ctx();
  ASSERT_TRUE(f.registry.SetMiner(ctx, m));
}

TEST(CreateIntentTest, WritesTheIntentItsSegmentsSummaryAndReservations) {
  KeeperFixture f;
  f.AddMiner(1, 1000);
  f.AddMiner(2, 1000);
  chain::Context ctx = f.Ctx();
  // The segments are given in the order 2, 0, 1 to show that a segment is stored under its Index
  // and not under its place in the plan.
  ASSERT_TRUE(CreateIntent(f.keeper, ctx, Id(9), Plan({2, 0, 1}, {{1, 40}, {2, 0}})));
  auto intent = GetIntent(f.keeper, ctx, Id(9));
  ASSERT_TRUE(intent && intent->found);
  EXPECT_EQ(intent->value.SegmentCount, 3);
  for (uint16_t i = 0; i < 3; ++i) {
    auto seg = GetSegmentState(f.keeper, ctx, Id(9), i, true);
    ASSERT_TRUE(seg && seg->found);
    EXPECT_EQ(seg->value.Size, 100u + i);
    EXPECT_EQ(seg->value.ShardHashes[0], Id(static_cast<uint8_t>(i + 1)));
  }
  auto summary = GetCommitSummary(f.keeper, ctx, Id(9), 3);
  ASSERT_TRUE(summary && summary->found);
  // The bitmap has room for the largest intent, not for this one: 150 segments of six shards are
  // 900 bits, which take 113 bytes.
  EXPECT_EQ(summary->value.ReceiptBitmap, core::Bytes(113, 0));
  EXPECT_EQ(summary->value.SegmentShardCounts, core::Bytes(3, 0));
  EXPECT_EQ(summary->value.CommittedReceipts, 0);
  // With no receipt committed the root is that of an empty list, computed here by the same rule.
  EXPECT_EQ(summary->value.ReceiptRoot, *ReceiptRoot({}));
  EXPECT_EQ(summary->value.LastCommitHash, Hash{});
  auto marker = f.Store().Get(UploadDeadlineKey(kNow + 100, Id(9)));
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, std::optional<core::Bytes>(core::Bytes{1}));
  // The reserving miner is booked; the zero entry is skipped altogether.
  EXPECT_EQ(f.GetMiner(1).ReservedBytes, 40u);
  EXPECT_EQ(f.GetMiner(2).ReservedBytes, 0u);
  auto agg1 = GetMinerIntentAggregate(f.keeper, ctx, Id(9), 1);
  ASSERT_TRUE(agg1 && agg1->found);
  EXPECT_EQ(agg1->value, (MinerIntentAggregate{40, 0, 0, 0, 0, 0}));
  auto agg2 = GetMinerIntentAggregate(f.keeper, ctx, Id(9), 2);
  ASSERT_TRUE(agg2);
  // The read itself succeeds; a missing aggregate is told by found, not by an error.
  EXPECT_FALSE(agg2->found);
}

// 1,000 bytes of capacity less 600 used and 300 reserved leave 100, so 100 is the largest booking
// that fits and 101 is refused.
TEST(CreateIntentTest, ReservationThatFitsExactlyAndOneByteOver) {
  for (uint64_t want : {100u, 101u}) {
    SCOPED_TRACE(want);
    KeeperFixture f;
    f.AddMiner(1, 1000);
    SetUsage(f, 1, 600, 300);
    const Snapshot before = Rows(f);
    chain::Context ctx = f.Ctx();
    auto s = CreateIntent(f.keeper, ctx, Id(9), Plan({0}, {{1, want}}));
    if (want == 100) {
      ASSERT_TRUE(s) << s.error().Text();
      EXPECT_EQ(f.GetMiner(1).ReservedBytes, 400u);
      continue;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "miner capacity is insufficient");
    EXPECT_EQ(Rows(f), before);
  }
}

// Miner 1 could take its 500 bytes, but miner 2 has 50 left and is asked for 51. The booking is
// all or nothing, so miner 1 must not keep a reservation for an intent that does not exist.
TEST(CreateIntentTest, FailedSecondMinerLeavesTheFirstUnchanged) {
  KeeperFixture f;
  f.AddMiner(1, 1000);
  f.AddMiner(2, 1000);
  SetUsage(f, 2, 950, 0);
  const Miner first = f.GetMiner(1);
  const Snapshot before = Rows(f);
  chain::Context ctx = f.Ctx();
  auto s = CreateIntent(f.keeper, ctx, Id(9), Plan({0}, {{1, 500}, {2, 51}}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "miner capacity is insufficient");
  EXPECT_EQ(f.GetMiner(1), first);
  EXPECT_EQ(Rows(f), before);
}

// An edit makes one plan or its miner unfit, and the exact error text shows which check refused
// it. Edits get the fixture as well as the plan because some refusals depend on stored records.
TEST(CreateIntentTest, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(KeeperFixture&, CreateIntentPlan&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no segment", [](KeeperFixture&, CreateIntentPlan& p) { p.Intent.SegmentCount = 0; },
       "segment count 0 outside 1..150"},
      {"too many receipts for auto-finalize",
       [](KeeperFixture&, CreateIntentPlan& p) {
         // The vector holds 43 zeros, so the loop below has to number the segments 0 to 42;
         // otherwise repeated indices would make the plan wrong in a second way. 43 segments make
         // 258 receipts, two over the cap.
         p = Plan(std::vector<uint16_t>(43), {});
         for (uint16_t i = 0; i < 43; ++i) p.Segments[i].Index = i;
         p.Intent.AutoFinalize = true;
       },
       "auto-finalize intent exceeds receipt cap"},
      {"a segment missing",
       [](KeeperFixture&, CreateIntentPlan& p) { p.Segments.pop_back(); },
       "segment plan does not match intent geometry"},
      {"commit mode 3", [](KeeperFixture&, CreateIntentPlan& p) { p.Intent.CommitMode = 3; },
       "unsupported commit mode 3"},
      {"an index twice",
       [](KeeperFixture&, CreateIntentPlan& p) { p.Segments[2].Index = 1; },
       "segment plan does not match intent geometry"},
      {"an index past the end",
       [](KeeperFixture&, CreateIntentPlan& p) { p.Segments[2].Index = 3; },
       "segment plan does not match intent geometry"},
      {"unknown miner",
       [](KeeperFixture&, CreateIntentPlan& p) { p.Reservations = {{1, 10}, {8, 10}}; },
       "miner 8 not found"},
      {"draining miner",
       [](KeeperFixture& f, CreateIntentPlan&) {
         Miner m = f.GetMiner(1);
         m.Status = kMinerStatusDraining;
         chain::Context ctx = f.Ctx();
         ASSERT_TRUE(f.registry.SetMiner(ctx, m));
       },
       "miner is not active"},
      {"aggregate already there",
       [](KeeperFixture& f, CreateIntentPlan&) {
         chain::Context ctx = f.Ctx();
         // The aggregate is all zeros: its presence alone is enough for the refusal.
         ASSERT_TRUE(SetMinerIntentAggregate(f.keeper, ctx, Id(9), 1, {}));
       },
       "aggregate for miner 1 already exists"},
      {"used plus reserved wraps",
       [](KeeperFixture& f, CreateIntentPlan& p) {
         Miner m = f.GetMiner(1);
         m.CapacityBytes = UINT64_MAX;
         m.ReservedBytes = 10;
         // In 64 bits this plus the 10 reserved wraps round to 4, and 5 more gives 9, which a
         // plain sum would find well below the capacity. The check has to notice the wrap.
         m.UsedBytes = UINT64_MAX - 5;
         chain::Context ctx = f.Ctx();
         ASSERT_TRUE(f.registry.SetMiner(ctx, m));
         p.Reservations = {{1, 5}};
       },
       "miner capacity is insufficient"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperFixture f;
    f.AddMiner(1, 1000);
    CreateIntentPlan p = Plan({0, 1, 2}, {{1, 10}});
    // The edit runs before the snapshot because some edits write to the store themselves.
    c.edit(f, p);
    const Snapshot before = Rows(f);
    chain::Context ctx = f.Ctx();
    auto s = CreateIntent(f.keeper, ctx, Id(9), p);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.error);
    EXPECT_EQ(Rows(f), before);
  }
}

TEST(CreateIntentTest, SameIdTwiceChangesNothing) {
  KeeperFixture f;
  f.AddMiner(1, 1000);
  chain::Context ctx = f.Ctx();
  ASSERT_TRUE(CreateIntent(f.keeper, ctx, Id(9), Plan({0}, {{1, 10}})));
  const Snapshot before = Rows(f);
  // Miner 1 already has an aggregate for this id too, so the text below also shows that the intent
  // is looked up before the aggregates. A second booking would have raised the reservation from 10
  // to 20.
  auto again = CreateIntent(f.keeper, ctx, Id(9), Plan({0}, {{1, 10}}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "intent already exists");
  EXPECT_EQ(Rows(f), before);
  EXPECT_EQ(f.GetMiner(1).ReservedBytes, 10u);
}

// The unpinned mode stores the short form of a segment even though the plan carries a shard hash,
// and a deadline of 0 leaves no marker in the deadline index.
TEST(CreateIntentTest, UnpinnedModeAndNoDeadline) {
  KeeperFixture f;
  f.AddMiner(1, 1000);
  CreateIntentPlan p = Plan({0}, {{1, 10}});
  p.Intent.CommitMode = kCommitModeUnpinned;
  p.Intent.DeadlineUnix = 0;
  chain::Context ctx = f.Ctx();
  ASSERT_TRUE(CreateIntent(f.keeper, ctx, Id(9), p));
  // Read as raw bytes because the length of the stored row is what is being tested.
  auto raw = f.Store().Get(SegmentStateKey(Id(9), 0));
  ASSERT_TRUE(raw && *raw);
  EXPECT_EQ((*raw)->size(), kSegmentStateShortBytes);
  const core::Bytes prefix = UploadDeadlinePrefix();
  auto it = f.Store().PrefixAscending(prefix);
  ASSERT_TRUE(it);
  EXPECT_FALSE((*it)->Valid());
  EXPECT_TRUE((*it)->Close());
}

}  // namespace
}  // namespace zelk::storage::keeper
