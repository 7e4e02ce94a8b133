// The vesting liability's rebuild, its clamp at zero, and the bounded sweep of the prune index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/money/economics/mining_rewards.h"
#include "x/storage/keeper/money/economics/tests/economics_chain.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"
#include "x/storage/keeper/money/economics/vesting_sweep.h"

namespace zelk::storage::keeper::econtest {
namespace {

// Writes the bucket record straight to the store, so neither the liability aggregate nor the prune
// index changes with it; a test that needs them sets them up itself. A failed ASSERT in here ends
// only this helper, not the calling test.
void PutBucket(EconomicsChain& chain, const Address& miner, uint64_t day, int64_t total,
               int64_t released) {
  chain::Context c = chain.Ctx();
  auto store = chain.K().store(c);
  MiningRewardBucket b{day, core::BigInt(total), core::BigInt(released)};
  ASSERT_TRUE(store.Set(MiningRewardKey(miner, day), *EncodeMiningRewardBucket(b)).has_value());
}

// Two buckets show both sides of the rebuild: 100 - 40 leaves 60 unpaid and goes into the sum,
// while 50 - 50 leaves nothing to pay and yields a prune entry instead.
TEST(VestingLiabilityTest, RebuildSumsTheUnpaidAndIndexesTheSettled) {
  EconomicsChain chain;
  chain.StoreParams(DefaultParams());  // V = 60
  PutBucket(chain, Acct(0x41), 100, 100, 40);
  PutBucket(chain, Acct(0x42), 200, 50, 50);
  chain::Context c = chain.Ctx();
  auto built = RebuildVestingLiability(chain.K(), c);
  ASSERT_TRUE(built.has_value()) << built.error().Text();
  EXPECT_EQ(*built, 60);
  EXPECT_EQ(*RequireVestingLiability(chain.K(), c), 60);
  // The due day in the key is the bucket's day plus V plus 7, here 200 + 60 + 7 = 267. The bucket
  // of day 100 has no entry while 60 of it is unpaid.
  EXPECT_EQ(chain.KeysUnder(prefix::kVestingPrune),
            (std::vector<core::Bytes>{VestingPruneKey(267, Acct(0x42), 200)}));
  auto events = chain.EventsOf("ostrel.storage_vesting_liability_built");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Attr(events[0], "unclaimed_wei"), "60");
  EXPECT_EQ(Attr(events[0], "settled_buckets_indexed"), "1");
  // Once built, Ensure reads and writes nothing more.
  auto ensured = EnsureVestingLiability(chain.K(), c);
  EXPECT_EQ(*ensured, 60);
  // A second build would emit a second event, so a count still at 1 shows that Ensure did not
  // rebuild.
  EXPECT_EQ(chain.EventsOf("ostrel.storage_vesting_liability_built").size(), 1u);
}

// Require checks the marker before it reads the aggregate, so the two incomplete states fail with
// different texts: first no marker, then a marker without a record.
TEST(VestingLiabilityTest, ARequiredLiabilityNamesWhatIsMissing) {
  EconomicsChain chain;
  chain::Context c = chain.Ctx();
  auto none = RequireVestingLiability(chain.K(), c);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "vesting liability aggregate is not initialized");
  auto store = chain.K().store(c);
  ASSERT_TRUE(store.Set(VestingMarkerKey(), core::Bytes{1}).has_value());
  auto bare = RequireVestingLiability(chain.K(), c);
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().Text(), "vesting liability: initialized marker has no aggregate record");
}

// The liability cannot go below zero; when an adjustment would take it there the shortfall
// is reported, so that drift between the buckets and the aggregate does not pass unnoticed.
TEST(VestingLiabilityTest, AClampAtZeroIsLoggedAndAnnouncedWithItsShortfall) {
  EconomicsChain chain;
  chain.InitVesting(30);
  chain::Context c = chain.Ctx();
  // 30 - 20 = 10 is stored without any report. The next change gives 10 - 25 = -15, so 0 is stored
  // and 15 is the shortfall.
  ASSERT_TRUE(adjustVestingLiability(chain.K(), c, core::BigInt(-20)).has_value());
  EXPECT_TRUE(chain.EventsOf("ostrel.storage_vesting_liability_clamped").empty());
  ASSERT_TRUE(adjustVestingLiability(chain.K(), c, core::BigInt(-25)).has_value());
  EXPECT_EQ(*RequireVestingLiability(chain.K(), c), 0);
  auto clamped = chain.EventsOf("ostrel.storage_vesting_liability_clamped");
  ASSERT_EQ(clamped.size(), 1u);
  EXPECT_EQ(Attr(clamped[0], "shortfall_wei"), "15");
  ASSERT_EQ(chain.logger.Lines().size(), 1u);
  EXPECT_EQ(chain.logger.Lines()[0].message, "vesting liability clamped at zero");
  EXPECT_EQ(chain.logger.Lines()[0].fields,
            (std::vector<chain::LogField>{{"shortfall_wei", "15"}}));
}

class VestingSweep : public ::testing::Test {
 protected:
  void SetUp() override { chain.StoreParams(DefaultParams()); }
  // The caller picks the due day, so a test can file an entry under a day that does not follow
  // from the bucket's day and V.
  void Index(uint64_t due, const Address& miner, uint64_t day) {
    chain::Context c = chain.Ctx();
    ASSERT_TRUE(indexVestingPruneAt(chain.K(), c, miner, day, due).has_value());
  }
  core::Result<uint32_t> Sweep(uint64_t today, uint32_t v, int64_t limit) {
    // Puts the block 100 seconds into the given day: 77 becomes 77 * 86,400 + 100 = 6,652,900.
    chain::Context c = chain.Ctx(static_cast<int64_t>(today * 86'400 + 100));
    return SweepVestingBuckets(chain.K(), c, c.BlockTime(), v, limit);
  }
  EconomicsChain chain;
};

TEST_F(VestingSweep, HandlesTwoHundredDueEntriesABlock) {
  for (uint32_t i = 0; i < 250; ++i) {
    Address a = Acct(0x01);
    // The loop index fills the last two address bytes and so makes 250 distinct miners; with one
    // shared address every round would overwrite the same bucket and the same index entry.
    a[18] = static_cast<uint8_t>(i >> 8);
    a[19] = static_cast<uint8_t>(i);
    PutBucket(chain, a, 10, 7, 7);
    Index(77, a, 10);
  }
  auto first = Sweep(77, 60, 0);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(*first, 200u);
  EXPECT_EQ(chain.KeysUnder(prefix::kVestingPrune).size(), 50u);
  // Neither 0 nor a negative limit means an empty sweep: the first call stopped at 200 entries,
  // and this one takes the 50 left over.
  auto second = Sweep(77, 60, -1);
  EXPECT_EQ(*second, 50u);
  EXPECT_TRUE(chain.KeysUnder(prefix::kMiningRewardBucket).empty());
  auto pruned = chain.EventsOf("ostrel.storage_vesting_bucket_pruned");
  ASSERT_EQ(pruned.size(), 250u);
  EXPECT_EQ(Attr(pruned[0], "day"), "10");
  EXPECT_EQ(Attr(pruned[0], "total_wei"), "7");
  EXPECT_EQ(*Sweep(77, 60, 5), 0u);
}

TEST_F(VestingSweep, EachEntryFindsItsOutcome) {
  PutBucket(chain, Acct(0x51), 10, 9, 9);  // settled and due: pruned
  Index(77, Acct(0x51), 10);
  Index(77, Acct(0x52), 10);               // no bucket: entry dropped
  PutBucket(chain, Acct(0x53), 10, 9, 4);  // unsettled again: entry dropped, bucket kept
  Index(77, Acct(0x53), 10);
  // The right due day is 30 + 60 + 7 = 97; an entry under 77 fits V = 40. The sweep has to work
  // the day out again from the V it is given, or it would prune this bucket 20 days early.
  PutBucket(chain, Acct(0x54), 30, 9, 9);  // due by the old V, not by V = 60: moved to day 97
  Index(77, Acct(0x54), 30);
  PutBucket(chain, Acct(0x55), 11, 9, 9);  // due tomorrow: untouched
  Index(78, Acct(0x55), 11);
  auto n = Sweep(77, 60, 0);
  ASSERT_TRUE(n.has_value()) << n.error().Text();
  // The result counts pruned buckets only, not the two dropped entries or the moved one.
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(chain.KeysUnder(prefix::kVestingPrune),
            (std::vector<core::Bytes>{VestingPruneKey(78, Acct(0x55), 11),
                                      VestingPruneKey(97, Acct(0x54), 30)}));
  // The buckets of 0x53, 0x54 and 0x55 remain; 0x52 never had one.
  EXPECT_EQ(chain.KeysUnder(prefix::kMiningRewardBucket).size(), 3u);
}

TEST_F(VestingSweep, MalformedIndexRowsStopTheSweep) {
  {
    chain::Context c = chain.Ctx();
    auto store = chain.K().store(c);
    // The key is well formed and due, since day 5 is before day 9, so only the stored value 2 can
    // cause the error.
    ASSERT_TRUE(store.Set(VestingPruneKey(5, Acct(0x61), 1), core::Bytes{2}).has_value());
  }
  auto marker = Sweep(9, 60, 0);
  ASSERT_FALSE(marker.has_value());
  EXPECT_EQ(marker.error().Text(),
            "vesting prune: malformed index marker for key a50000000000000005"
            "6161616161616161616161616161616161616161"
            "0000000000000001");
  {
    chain::Context c = chain.Ctx();
    auto store = chain.K().store(c);
    // This row sorts before the next one, so if it stayed the sweep would stop at it again and
    // never reach the short key.
    ASSERT_TRUE(store.Delete(VestingPruneKey(5, Acct(0x61), 1)).has_value());
    // The value is the valid marker here and only the key is too short. Its second byte, 1, sorts
    // it after the entries due by day 9, yet the sweep must still report it.
    ASSERT_TRUE(store.Set(core::Bytes{prefix::kVestingPrune, 1, 2}, core::Bytes{1}).has_value());
  }
  auto key = Sweep(9, 60, 0);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().Text(), "vesting prune: malformed index key a50102");
}

}  // namespace
}  // namespace zelk::storage::keeper::econtest
