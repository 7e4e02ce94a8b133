/*
 * Checks the sampling of a miner's active receipts, which reads at most 64 ordinals a call and
 * walks them as a ring from a start derived from a seed. The tests lay index rows by hand, call
 * sampleActiveReceipts, and compare the rows found, the number of ordinals examined and the scan
 * fields left in the miner record. Those fields link one call to the next, so the order of calls
 * inside a test matters.
 */
#include "x/storage/keeper/upload/receipts/active_sampling.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/upload/receipts/tests/active_rows_fixture.h"

namespace zelk::storage::keeper::testing {
namespace {

// Seeds whose pass over miner 7 starts where the tests need it (worked out with Python's
// hashlib: the first 8 bytes of SHA-256(seed u64 | miner u32), big-endian, modulo the limit).
constexpr uint64_t kSeedStart13Of40 = 3;
// This start holds for miner 7 and a limit of 100; a test with another miner or limit needs its
// own seed.
constexpr uint64_t kSeedStart70Of100 = 216;

// Keeps the order of the sample, since the tests check where the scan wraps as well as which rows
// it found.
std::vector<uint64_t> SampledSeqs(const ActiveSample& s) {
  std::vector<uint64_t> out;
  for (const ActiveReceipt& r : s.rows) out.push_back(r.ActiveSeq);
  return out;
}

struct ScanState {
  bool initialized;
  uint64_t limit, start, cursor;
  bool operator==(const ScanState&) const = default;
};

ScanState StateOf(const Miner& m) {
  return {m.ActiveScanInitialized, m.ActiveScanLimit, m.ActiveScanStart, m.ActiveScanCursor};
}

TEST(ActiveSampling, SeedOrdinalMatchesIndependentDigests) {
  EXPECT_EQ(activeScanSeedOrdinal(0, 7, 40), 14u);
  EXPECT_EQ(activeScanSeedOrdinal(1, 7, 1'000'003), 429'721u);
  EXPECT_EQ(activeScanSeedOrdinal(std::numeric_limits<uint64_t>::max(),
                                  std::numeric_limits<uint32_t>::max(),
                                  std::numeric_limits<uint64_t>::max()),
            9'694'229'412'812'179'380u);
  // These two lines pin the seed constants that other tests build on, so a change to the digest
  // input shows up here as a wrong start.
  EXPECT_EQ(activeScanSeedOrdinal(kSeedStart13Of40, 7, 40), 13u);
  EXPECT_EQ(activeScanSeedOrdinal(kSeedStart70Of100, 7, 100), 70u);
}

// A limit of 100 is more than one call covers, so the pass takes two: 64 ordinals and then 36,
// together 100 with none visited twice.
TEST(ActiveSampling, ACursorCarriesAPassOverTwoCalls) {
  ActiveRowsFixture f;
  f.SetUpMiner(5, 100);
  const Hash a = ActiveRowsFixture::IntentIdOf(0xA1);
  for (uint64_t seq : {5, 40, 75, 99}) f.Row(seq, a, static_cast<uint16_t>(seq));
  chain::Context ctx = f.Ctx();
  auto first =
      sampleActiveReceipts(f.keeper, ctx, ActiveRowsFixture::kMiner, kSeedStart70Of100, kNow);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->examined, 64u);  // 70..99, then 0..33
  EXPECT_EQ(SampledSeqs(*first), (std::vector<uint64_t>{75, 99, 5}));
  // 70 plus 64 is 134, which wraps at 100 to a cursor of 34. Limit and start stay recorded so that
  // the next call knows where the pass ends.
  EXPECT_EQ(StateOf(f.GetMiner(ActiveRowsFixture::kMiner)), (ScanState{true, 100, 70, 34}));

  // Numbers given out meanwhile wait for the next pass; another seed changes nothing.
  Miner grown = f.GetMiner(ActiveRowsFixture::kMiner);
  grown.ActiveNextSeq = 150;
  f.Put(grown);
  f.Row(120, a, 120);
  auto second = sampleActiveReceipts(f.keeper, ctx, ActiveRowsFixture::kMiner, 1, kNow);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(second->examined, 36u);  // 34..69
  EXPECT_EQ(SampledSeqs(*second), (std::vector<uint64_t>{40}));
  // Reaching the start again ends the pass: flag, limit and start are cleared, while the cursor
  // keeps the place where it stopped, 70.
  EXPECT_EQ(StateOf(f.GetMiner(ActiveRowsFixture::kMiner)), (ScanState{false, 0, 0, 70}));

  // The next pass is drawn over the grown allocator.
  auto third = sampleActiveReceipts(f.keeper, ctx, ActiveRowsFixture::kMiner, 1, kNow);
  ASSERT_TRUE(third);
  const uint64_t start = activeScanSeedOrdinal(1, ActiveRowsFixture::kMiner, 150);
  EXPECT_EQ(StateOf(f.GetMiner(ActiveRowsFixture::kMiner)),
            (ScanState{true, 150, start, (start + 64) % 150}));
}

// With 40 ordinals the pass opens and ends within one call. The order 13, 39, 1, 12 is the walk
// over 13..39 followed by 0..12. The miner's count says 3 while four rows are laid, and all four
// come back, so the count does not cap the sample.
TEST(ActiveSampling, ASmallMinerIsSampledWholeInOneCall) {
  ActiveRowsFixture f;
  f.SetUpMiner(3, 40);
  const Hash a = ActiveRowsFixture::IntentIdOf(0xA1);
  for (uint64_t seq : {1, 12, 13, 39}) f.Row(seq, a, static_cast<uint16_t>(seq));
  chain::Context ctx = f.Ctx();
  auto s = sampleActiveReceipts(f.keeper, ctx, ActiveRowsFixture::kMiner, kSeedStart13Of40, kNow);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->examined, 40u);
  EXPECT_EQ(SampledSeqs(*s), (std::vector<uint64_t>{13, 39, 1, 12}));
  EXPECT_EQ(StateOf(f.GetMiner(ActiveRowsFixture::kMiner)), (ScanState{false, 0, 0, 13}));
  // The pass above has ended, so this call opens a new one with the same seed and limit and starts
  // at 13 again, which puts row 13 first.
  auto plain =
      SampleActiveReceipts(f.keeper, ctx, ActiveRowsFixture::kMiner, kSeedStart13Of40, kNow);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 4u);
  EXPECT_EQ((*plain)[0].ShardIndex, 1);  // slot 13
  EXPECT_EQ((*plain)[0].SegmentIndex, 2);
  EXPECT_EQ((*plain)[0].CommittedHeight, 113u);
}

// A limit of 8 fits one call, so ordinals 0 to 7 are all visited whatever the start. Ordinal 0 has
// no row yet counts as examined. Rows 2 to 7 each break one condition and are passed over without
// an error.
TEST(ActiveSampling, RowsThatAreNoLongerLiveAreSkipped) {
  ActiveRowsFixture f;
  f.SetUpMiner(6, 8);
  Intent own = ActiveRowsFixture::LiveDeal();
  own.Owner = f.GetMiner(ActiveRowsFixture::kMiner).Address;
  Intent frozen = ActiveRowsFixture::LiveDeal();
  frozen.AccessReason = 2;
  Intent expired = ActiveRowsFixture::LiveDeal();
  expired.ExpiresAtUnix = kNow;
  f.Row(1, ActiveRowsFixture::IntentIdOf(1), 0);           // live
  f.Row(2, ActiveRowsFixture::IntentIdOf(2), 0, own);      // the miner's own intent
  f.Row(3, ActiveRowsFixture::IntentIdOf(3), 0, frozen);   // access reason
  f.Row(4, ActiveRowsFixture::IntentIdOf(4), 0, expired);  // expired at T
  f.Row(5, ActiveRowsFixture::IntentIdOf(5), 0, ActiveRowsFixture::LiveDeal(), 0);  // no receipt
  f.Row(6, ActiveRowsFixture::IntentIdOf(6), 0, ActiveRowsFixture::LiveDeal(), 8);  // foreign
  // A row whose intent is gone.
  ASSERT_TRUE(f.Store().Set(ForwardActiveKey(ActiveRowsFixture::kMiner, 7),
                            core::Bytes(KeyBytes({}).Id(ActiveRowsFixture::IntentIdOf(9)).U16(0))));
  chain::Context ctx = f.Ctx();
  auto s = sampleActiveReceipts(f.keeper, ctx, ActiveRowsFixture::kMiner, 0, kNow);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->examined, 8u);
  EXPECT_EQ(SampledSeqs(*s), (std::vector<uint64_t>{1}));
  // At a time of 0 nothing is eligible, but the scan still moves.
  Miner m = f.GetMiner(ActiveRowsFixture::kMiner);
  // The pass above has ended, so this limit applies from the next call. 200 ordinals outlast one
  // call, which leaves the pass open and makes its progress visible in the miner record.
  m.ActiveNextSeq = 200;
  f.Put(m);
  auto zero = sampleActiveReceipts(f.keeper, ctx, ActiveRowsFixture::kMiner, 0, 0);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->rows.empty());
  EXPECT_EQ(zero->examined, 64u);
  EXPECT_TRUE(f.GetMiner(ActiveRowsFixture::kMiner).ActiveScanInitialized);
}

TEST(ActiveSampling, BrokenStateFailsAndLeavesTheMinerAsItWas) {
  struct Case {
    std::string name;
    // Null means that no miner is created; otherwise the function edits a miner with one active
    // receipt and an allocator at 8.
    void (*shape)(Miner&);
    bool short_row;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"unknown miner", nullptr, false, "miner record is invalid: miner 7 not found"},
      {"no allocator", [](Miner& m) { m.ActiveNextSeq = 0; }, false,
       "active index invariant is broken: miner 7 has active receipts but no sequence allocator"},
      {"allocator exhausted",
       [](Miner& m) { m.ActiveNextSeq = std::numeric_limits<uint64_t>::max(); }, false,
       "capacity counter overflow: miner 7 active sequence allocator exhausted"},
      {"pass with limit 0",
       [](Miner& m) {
         m.ActiveScanInitialized = true;
         m.ActiveScanCursor = 0;
       },
       false,
       "active index invariant is broken: miner 7 initialized scan has limit 0 cursor 0 start 0"},
      {"cursor at the limit",
       [](Miner& m) {
         m.ActiveScanInitialized = true;
         m.ActiveScanLimit = 10;
         // Valid cursors run from 0 to limit - 1, so 10 is one past the end here.
         m.ActiveScanCursor = 10;
         m.ActiveScanStart = 3;
       },
       false,
       "active index invariant is broken: miner 7 initialized scan has limit 10 cursor 10 start 3"},
      {"start past the limit",
       [](Miner& m) {
         m.ActiveScanInitialized = true;
         m.ActiveScanLimit = 10;
         m.ActiveScanCursor = 2;
         m.ActiveScanStart = 11;
       },
       false,
       "active index invariant is broken: miner 7 initialized scan has limit 10 cursor 2 start 11"},
      {"short forward value", [](Miner&) {}, true,
       "active index invariant is broken: forward index shape 20 at ordinal 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiveRowsFixture f;
    if (c.shape != nullptr) {
      f.SetUpMiner(1, 8);
      Miner m = f.GetMiner(ActiveRowsFixture::kMiner);
      c.shape(m);
      f.Put(m);
    }
    // Twenty bytes are too short for an intent id and a slot. With the allocator at 8, one call
    // reaches ordinal 3 from whatever start seed 0 gives.
    if (c.short_row) {
      ASSERT_TRUE(
          f.Store().Set(ForwardActiveKey(ActiveRowsFixture::kMiner, 3), core::Bytes(20, 0)));
    }
    const Miner before = f.GetMiner(ActiveRowsFixture::kMiner);
    chain::Context ctx = f.Ctx();
    auto s = sampleActiveReceipts(f.keeper, ctx, ActiveRowsFixture::kMiner, 0, kNow);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.want);
    EXPECT_EQ(f.GetMiner(ActiveRowsFixture::kMiner), before);
  }
}

// A count of zero ends the call before the index is read: row 4 is live but is not found. The
// cursor of 17 shows that the miner record is not reset either.
TEST(ActiveSampling, AMinerWithoutActiveReceiptsKeepsItsScan) {
  ActiveRowsFixture f;
  f.SetUpMiner(0, 30);
  Miner m = f.GetMiner(ActiveRowsFixture::kMiner);
  m.ActiveScanCursor = 17;
  f.Put(m);
  f.Row(4, ActiveRowsFixture::IntentIdOf(1), 0);
  chain::Context ctx = f.Ctx();
  auto s = sampleActiveReceipts(f.keeper, ctx, ActiveRowsFixture::kMiner, 5, kNow);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->rows.empty());
  EXPECT_EQ(s->examined, 0u);
  EXPECT_EQ(f.GetMiner(ActiveRowsFixture::kMiner), m);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
