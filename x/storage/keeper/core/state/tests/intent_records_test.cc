/*
 * Exercises the getters and setters of the records kept for an intent: the intent itself,
 * receipts, segment states, the commit summary, miner aggregates and shard references. The getters
 * share one contract: a missing row is a success with `found` false, and a value that doesn't
 * decode is an error. Tests write through the setters and compare the raw bytes by Stored, or
 * plant raw bytes by Put and read them through the getters. Two records need more than their key
 * to be read: a segment state its form, and a summary its segment count.
 */
#include "x/storage/keeper/core/state/intent_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"

namespace zelk::storage::keeper {
namespace {

using fakes::KeeperHarness;

Hash Id(uint8_t fill) {
  Hash h{};
  h.fill(fill);
  return h;
}

// Writes past the encoders, so a test can store bytes that no setter would produce.
void Put(KeeperHarness& h, const core::Bytes& key, const core::Bytes& value) {
  auto st = h.keeper.store(h.ctx);
  ASSERT_TRUE(st.Set(key, value));
}

// Gives nullopt for a missing key, and also when the read itself fails, but then the EXPECT marks
// the test as failed.
std::optional<core::Bytes> Stored(KeeperHarness& h, const core::Bytes& key) {
  auto st = h.keeper.store(h.ctx);
  auto v = st.Get(key);
  EXPECT_TRUE(v);
  return v ? *v : std::nullopt;
}

Receipt SampleReceipt() {
  Receipt r;
  r.MinerID = 42;
  r.ShardHash = Id(0x11);
  r.CommittedHeight = 77;
  r.EvidenceHash = Id(0x22);
  return r;
}

// The sizes agree with each other: 5,000,000 bytes in segments of 4,194,304 make two, the last of
// 805,696 bytes. Keep them in step when changing one.
Intent SampleIntent() {
  Intent i;
  i.SchemaVersion = 2;
  i.Owner.fill(0x33);
  i.FileName = "report.pdf";
  i.FileSize = 5'000'000;
  i.SegmentSize = 4'194'304;
  i.SegmentCount = 2;
  i.DataShards = 4;
  i.ParityShards = 2;
  i.LeafSize = 4096;
  i.CommitMode = kCommitModePinned;
  i.Status = kIntentStatusPending;
  i.StorageStatus = kStorageStatusAwaitingUpload;
  i.AccessStatus = kAccessStatusPublic;
  i.LockedFee = core::BigInt(1000);
  i.PaidFee = core::BigInt(0);
  i.RefundedFee = core::BigInt(0);
  i.BurnedFee = core::BigInt(0);
  return i;
}

TEST(Receipts, AreWrittenOnce) {
  KeeperHarness h;
  const Receipt r = SampleReceipt();
  auto first = PutReceipt(h.keeper, h.ctx, Id(1), 7, r);
  ASSERT_TRUE(first);
  // The result tells whether a row was written: true for a new receipt, false below when the same
  // one is already there. Repeating a write is therefore no error.
  EXPECT_TRUE(*first);
  EXPECT_EQ(Stored(h, SlotReceiptKey(Id(1), 7)), EncodeReceipt(r));
  auto again = PutReceipt(h.keeper, h.ctx, Id(1), 7, r);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto read = GetReceipt(h.keeper, h.ctx, Id(1), 7);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->found);
  EXPECT_EQ(read->value, r);
}

// Each case changes a single field of the stored receipt, so the comparison has to cover all four
// of them, down to one bit of a hash.
TEST(Receipts, RefuseOtherContentInATakenSlot) {
  struct Case {
    std::string name;
    void (*change)(Receipt&);
  };
  const std::vector<Case> cases = {
      {"another miner", [](Receipt& r) { r.MinerID = 43; }},
      {"another shard hash", [](Receipt& r) { r.ShardHash[31] ^= 1; }},
      {"another height", [](Receipt& r) { r.CommittedHeight += 1; }},
      {"another evidence", [](Receipt& r) { r.EvidenceHash[0] ^= 0x80; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperHarness h;
    const Receipt r = SampleReceipt();
    ASSERT_TRUE(PutReceipt(h.keeper, h.ctx, Id(1), 7, r));
    Receipt other = r;
    c.change(other);
    auto put = PutReceipt(h.keeper, h.ctx, Id(1), 7, other);
    ASSERT_FALSE(put);
    EXPECT_TRUE(put.error().Is(ErrReceiptSlotConflict()));
    EXPECT_EQ(put.error().Text(), "receipt slot already holds different content");
    // The refused write must leave the first receipt byte for byte as it was.
    EXPECT_EQ(Stored(h, SlotReceiptKey(Id(1), 7)), EncodeReceipt(r));
    // Another slot of the intent is free.
    auto elsewhere = PutReceipt(h.keeper, h.ctx, Id(1), 8, other);
    // The same changed receipt is accepted in slot 8, so the conflict belongs to the slot and not
    // to the content.
    ASSERT_TRUE(elsewhere);
    EXPECT_TRUE(*elsewhere);
  }
}

TEST(Intents, RoundTripAndReportAbsence) {
  KeeperHarness h;
  auto absent = GetIntent(h.keeper, h.ctx, Id(9));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->found);
  // An absent intent comes back as a default record, so a caller has to look at `found` to tell it
  // from a stored one.
  EXPECT_EQ(absent->value, Intent{});

  const Intent intent = SampleIntent();
  ASSERT_TRUE(SetIntent(h.keeper, h.ctx, Id(9), intent));
  auto read = GetIntent(h.keeper, h.ctx, Id(9));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->found);
  EXPECT_EQ(read->value, intent);
  EXPECT_EQ(Stored(h, IntentKey(Id(9))), *EncodeIntent(intent));
}

TEST(Intents, AnUnencodableIntentWritesNothing) {
  KeeperHarness h;
  Intent intent = SampleIntent();
  // A name of 513 bytes can't be encoded. SetIntent has to fail before it touches the store, which
  // the check for a missing row confirms.
  intent.FileName = std::string(513, 'x');
  ASSERT_FALSE(SetIntent(h.keeper, h.ctx, Id(9), intent));
  EXPECT_EQ(Stored(h, IntentKey(Id(9))), std::nullopt);
}

TEST(Records, AStoredValueThatDoesNotDecodeIsAnError) {
  struct Case {
    std::string name;
    core::Bytes key;
    // Returns true when the getter gives an error. Wrapping each call this way lets getters with
    // different arguments and result types share one table.
    std::function<bool(KeeperHarness&)> read_fails;
  };
  const std::vector<Case> cases = {
      {"intent", IntentKey(Id(1)),
       [](KeeperHarness& h) { return !GetIntent(h.keeper, h.ctx, Id(1)); }},
      {"receipt", SlotReceiptKey(Id(1), 0),
       [](KeeperHarness& h) { return !GetReceipt(h.keeper, h.ctx, Id(1), 0); }},
      {"segment", SegmentStateKey(Id(1), 0),
       [](KeeperHarness& h) { return !GetSegmentState(h.keeper, h.ctx, Id(1), 0, true); }},
      {"summary", CommitSummaryKey(Id(1)),
       [](KeeperHarness& h) { return !GetCommitSummary(h.keeper, h.ctx, Id(1), 1); }},
      {"aggregate", MinerIntentAggregateKey(Id(1), 5),
       [](KeeperHarness& h) { return !GetMinerIntentAggregate(h.keeper, h.ctx, Id(1), 5); }},
      {"shard ref", ShardRefKey(5, Id(1), Id(2)),
       [](KeeperHarness& h) { return !GetShardRef(h.keeper, h.ctx, 5, Id(1), Id(2)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeeperHarness h;
    // These three bytes are a valid form of none of the six records. They aren't empty either,
    // which some getters count as absent.
    Put(h, c.key, core::Bytes{0x01, 0x02, 0x03});
    EXPECT_TRUE(c.read_fails(h));
  }
}

TEST(SegmentStates, KeepTheirFormAndCountEmptyAsAbsent) {
  KeeperHarness h;
  SegmentState s;
  s.Size = 1'048'576;
  s.Root = Id(0x44);
  // Every shard gets its own hash (0x50 to 0x55) and miner (1 to 6), so swapped or dropped
  // positions show up in the comparison.
  for (size_t i = 0; i < 6; ++i) {
    s.ShardHashes[i] = Id(static_cast<uint8_t>(0x50 + i));
    s.MinerIDs[i] = static_cast<uint32_t>(i + 1);
  }
  s.RequiredDistinct = 3;
  s.MaxShardsPerMiner = 2;

  // Commit mode 1: the shard hashes are stored and read back.
  ASSERT_TRUE(SetSegmentState(h.keeper, h.ctx, Id(1), 0, true, s));
  // The flag must match the one used in writing, since the row is decoded in the form the caller
  // names. The caller has to know the intent's commit mode before it reads a segment.
  auto pinned = GetSegmentState(h.keeper, h.ctx, Id(1), 0, true);
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(pinned->found);
  EXPECT_EQ(pinned->value, s);
  // Read in the other form it does not decode.
  EXPECT_FALSE(GetSegmentState(h.keeper, h.ctx, Id(1), 0, false));

  // Commit mode 2: no shard hashes.
  ASSERT_TRUE(SetSegmentState(h.keeper, h.ctx, Id(1), 1, false, s));
  // The short form is told by its width, as the hashes are left out and not stored as zeros.
  EXPECT_EQ(Stored(h, SegmentStateKey(Id(1), 1))->size(), kSegmentStateShortBytes);
  auto short_form = GetSegmentState(h.keeper, h.ctx, Id(1), 1, false);
  ASSERT_TRUE(short_form);
  // Written from the full state, the short form loses the hashes, so the wanted value is the same
  // state with them zeroed.
  SegmentState without = s;
  without.ShardHashes = {};
  EXPECT_EQ(short_form->value, without);

  // A row with an empty value is read as no row at all, unlike the three bytes in the decode test
  // above, which are an error.
  Put(h, SegmentStateKey(Id(1), 2), {});
  auto empty = GetSegmentState(h.keeper, h.ctx, Id(1), 2, true);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->found);
}

TEST(CommitSummaries, ReadWithTheIntentsSegmentCount) {
  KeeperHarness h;
  CommitSummary s;
  s.SchemaVersion = 2;
  s.ReceiptBitmap.assign(kReceiptBitmapBytes, 0);
  // Three counts make this the summary of a three-segment intent. The getter takes that number
  // from its caller and checks the stored width against it, so reading with 2 fails.
  s.SegmentShardCounts = {0, 0, 0};
  ASSERT_TRUE(SetCommitSummary(h.keeper, h.ctx, Id(1), s));
  auto read = GetCommitSummary(h.keeper, h.ctx, Id(1), 3);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->found);
  EXPECT_EQ(read->value, s);
  // Read for another segment count the widths do not fit.
  EXPECT_FALSE(GetCommitSummary(h.keeper, h.ctx, Id(1), 2));

  CommitSummary bad = s;
  // A bitmap of another width than kReceiptBitmapBytes is refused on writing, and the next check
  // makes sure no row was left behind.
  bad.ReceiptBitmap.resize(112);
  EXPECT_FALSE(SetCommitSummary(h.keeper, h.ctx, Id(2), bad));
  EXPECT_EQ(Stored(h, CommitSummaryKey(Id(2))), std::nullopt);
  Put(h, CommitSummaryKey(Id(3)), {});
  auto empty = GetCommitSummary(h.keeper, h.ctx, Id(3), 3);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->found);
}

TEST(Aggregates, AreListedByMinerId) {
  KeeperHarness h;
  MinerIntentAggregate a{100, 1, 2, 3, 4, 5};
  MinerIntentAggregate b{200, 0, 0, 0, 0, 0};
  // Miner 300 is written before miner 7, yet the listing must begin with 7. Miner 7 also has a row
  // under intent 2, which must not be counted for intent 1.
  ASSERT_TRUE(SetMinerIntentAggregate(h.keeper, h.ctx, Id(1), 300, b));
  ASSERT_TRUE(SetMinerIntentAggregate(h.keeper, h.ctx, Id(1), 7, a));
  ASSERT_TRUE(SetMinerIntentAggregate(h.keeper, h.ctx, Id(2), 7, b));
  auto one = GetMinerIntentAggregate(h.keeper, h.ctx, Id(1), 7);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->found);
  EXPECT_EQ(one->value, a);
  auto none = GetMinerIntentAggregate(h.keeper, h.ctx, Id(1), 8);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->found);
  // As with intents, an absent aggregate is a default record and no error.
  EXPECT_EQ(none->value, MinerIntentAggregate{});

  auto all = aggregatesForIntent(h.keeper, h.ctx, Id(1));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->begin()->first, 7u);
  EXPECT_EQ(all->begin()->second, a);
  EXPECT_EQ(all->rbegin()->first, 300u);

  // A row of another width under the intent's prefix stops the listing.
  core::Bytes odd = MinerIntentAggregatePrefix(Id(1));
  // The intent's prefix is 33 bytes, so one more gives the 34 in the error. The value stored there
  // is well formed, which leaves the key's width as the only fault.
  odd.push_back(0);
  Put(h, odd, EncodeMinerIntentAggregate(b));
  auto broken = aggregatesForIntent(h.keeper, h.ctx, Id(1));
  // One bad key fails the whole listing, and the two good rows aren't returned.
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "aggregate key length 34");
}

TEST(ShardRefs, AreReadUnderMinerIntentAndHash) {
  KeeperHarness h;
  const ShardRef ref{2, 1, 1 << 18};
  // The row is planted with its encoder and Put, so only the getter is under test.
  Put(h, ShardRefKey(5, Id(1), Id(2)), EncodeShardRef(ref));
  auto read = GetShardRef(h.keeper, h.ctx, 5, Id(1), Id(2));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->found);
  EXPECT_EQ(read->value, ref);
  // Only the miner differs from the stored reference, so the key must tell miners apart.
  auto other = GetShardRef(h.keeper, h.ctx, 6, Id(1), Id(2));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->found);
}

}  // namespace
}  // namespace zelk::storage::keeper
