// The purge sweep's edges: the 64-intent batch, missing intents, intents that still store (backed
// off, then parked), a slot without receipt, references shared by two slots and leftover reservations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/assurance/purge/intent_purge.h"
#include "x/storage/keeper/assurance/repairs/tests/stored_intent.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/state/entry_backoff.h"
#include "x/storage/keeper/deal/lifecycle/purge_queue.h"

namespace zelk::storage::keeper::testing {
namespace {

class PurgeWorld : public ChallengeFixture {
 public:
  PurgeWorld() {
    chain::Context ctx = Ctx();
    EXPECT_TRUE(SetParams(k, ctx, DefaultParams()));
    for (uint32_t id = 1; id <= 6; ++id) EXPECT_TRUE(PutEmptyMiner(k, ctx, id));
  }

  Hash Intent(uint8_t n) {
    Hash h{};
    h.fill(n);
    return h;
  }

  void Queue(const Hash& id, uint8_t storage_status = kStorageStatusTerminating) {
    chain::Context ctx = Ctx();
    EXPECT_TRUE(PutStoredIntent(k, ctx, id, {1, kIntentStatusCommitting, storage_status}));
    EXPECT_TRUE(EnqueuePurge(k, ctx, id));
  }
};

class IntentPurge : public ::testing::Test, public PurgeWorld {};

TEST_F(IntentPurge, SixtyFourQueuedIntentsABlockInIntentIdOrder) {
  // 70 intents queued, one of them (id 0x05) since deleted from the store.
  for (uint8_t n = 1; n <= 70; ++n) Queue(Intent(n));
  chain::Context ctx = Ctx();
  ASSERT_TRUE(k.store(ctx).Delete(IntentKey(Intent(5))));
  auto first = SweepPurges(k, ctx, 0);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(*first, 64u);
  for (uint8_t n = 1; n <= 64; ++n) {
    EXPECT_FALSE(GetPurgeProgress(k, ctx, Intent(n))->found);
    if (n != 5) {
      EXPECT_EQ(GetIntent(k, ctx, Intent(n))->value.StorageStatus, kStorageStatusDeleted);
    }
  }
  EXPECT_TRUE(GetPurgeProgress(k, ctx, Intent(65))->found);
  EXPECT_EQ(*SweepPurges(k, ctx, 64), 6u);
  EXPECT_EQ(*SweepPurges(k, ctx, 64), 0u);
}

TEST_F(IntentPurge, AnIntentThatStillStoresIsBackedOffThenParkedWhileTheOthersArePurged) {
  Queue(Intent(1), kStorageStatusActive);
  const std::string want_error =
      "intent lifecycle transition is invalid: purge of intent " +
      core::HexEncode(Intent(1)) + " in storage status " + std::to_string(kStorageStatusActive);
  // The heights of its 16 attempts: one block after the first failure, then 2, 4, 8 and 16.
  std::vector<int64_t> attempts;
  for (int64_t h = 10, gap = 1; attempts.size() < kEntryMaxAttempts; h += gap) {
    attempts.push_back(h);
    if (attempts.size() > 1) gap = std::min<int64_t>(gap * 2, 16);
  }
  uint8_t next_good = 2;
  int64_t last = attempts.back();
  for (int64_t h = 10; h <= last; ++h) {
    SCOPED_TRACE(h);
    Queue(Intent(next_good));  // a healthy entry queued every block is purged in it
    events.Take();
    chain::Context ctx = Ctx(kNow, h);
    auto r = SweepPurges(k, ctx, 64);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, 1u);
    EXPECT_EQ(GetIntent(k, ctx, Intent(next_good))->value.StorageStatus, kStorageStatusDeleted);
    ++next_good;
    const bool tried = std::find(attempts.begin(), attempts.end(), h) != attempts.end();
    const std::vector<chain::Event> got = events.Take();
    if (!tried) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    const size_t n = static_cast<size_t>(
        std::find(attempts.begin(), attempts.end(), h) - attempts.begin() + 1);
    chain::Event want{n == kEntryMaxAttempts ? "ostrel.storage.purge_parked"
                                             : "ostrel.storage.purge_retry",
                      {}};
    want.Add("intent_id", core::HexEncode(Intent(1))).Add("attempts", std::to_string(n));
    if (n < kEntryMaxAttempts) want.Add("next_height", std::to_string(attempts[n]));
    want.Add("error", want_error);
    EXPECT_EQ(got[0], want);
  }
  // Parked: out of the queue, its value kept, the intent untouched; later sweeps pass it by.
  chain::Context ctx = Ctx(kNow, last + 1);
  EXPECT_FALSE(*k.store(ctx).Has(PurgeQueueKey(Intent(1))));
  auto parked = ParkedEntry(k, ctx, kBackoffQueuePurge, PurgeQueueKey(Intent(1)));
  ASSERT_TRUE(parked && parked->has_value());
  EXPECT_EQ(GetIntent(k, ctx, Intent(1))->value.StorageStatus, kStorageStatusActive);
  events.Take();
  EXPECT_EQ(*SweepPurges(k, ctx, 64), 0u);
  EXPECT_TRUE(events.Take().empty());
}

// A row the sweep cannot read is parked, value and all, and named in the block's events; the
// sweep goes on with the queue's other entries, and the next sweep finds nothing more to park.
TEST_F(IntentPurge, ARowTheSweepCannotReadIsParkedAndTheOthersArePurged) {
  const core::Bytes short_key{prefix::kPurgeQueue, 1};
  const core::Bytes long_key = [&] {
    core::Bytes key = PurgeQueueKey(Intent(9));
    key.push_back(0);
    return key;
  }();
  struct Case {
    std::string name;
    bool backoff;     // a damaged back-off row of intent 8's entry instead of a damaged key
    core::Bytes key;  // the damaged row
    core::Bytes value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a queue key of 2 bytes", false, short_key, {0, 2, 0, 0},
       "intent lifecycle transition is invalid: purge queue key length 2"},
      {"a queue key of 34 bytes", false, long_key, {0, 2},
       "intent lifecycle transition is invalid: purge queue key length 34"},
      {"a back-off row of 3 bytes", true, EntryBackoffKey(kBackoffQueuePurge, PurgeQueueKey(Intent(8))),
       {1, 2, 3}, "entry back-off of 3 bytes"},
  };
  uint8_t next = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Hash healthy = Intent(next++);
    Queue(healthy);
    if (c.backoff) Queue(Intent(8));
    chain::Context ctx = Ctx();
    ASSERT_TRUE(k.store(ctx).Set(c.key, c.value));
    events.Take();
    auto r = SweepPurges(k, ctx, 64);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, c.backoff ? 2u : 1u);
    EXPECT_EQ(GetIntent(k, ctx, healthy)->value.StorageStatus, kStorageStatusDeleted);
    if (c.backoff) {
      // Its entry was handled as due.
      EXPECT_EQ(GetIntent(k, ctx, Intent(8))->value.StorageStatus, kStorageStatusDeleted);
    }
    EXPECT_FALSE(*k.store(ctx).Has(c.key));
    auto kept = ParkedEntry(k, ctx, kBackoffQueuePurge, c.key);
    ASSERT_TRUE(kept && kept->has_value());
    EXPECT_EQ(**kept, c.value);
    chain::Event want{"ostrel.storage.purge_row_parked", {}};
    want.Add("key", core::HexEncode(c.key)).Add("error", c.want);
    EXPECT_EQ(events.Take(), std::vector<chain::Event>{want});
    EXPECT_EQ(*SweepPurges(k, ctx, 64), 0u);
    EXPECT_TRUE(events.Take().empty());
  }
}

TEST_F(IntentPurge, SlotsAreTakenApartWhateverTheyHold) {
  const Hash id = Intent(1);
  Queue(id);
  chain::Context ctx = Ctx();
  auto st = k.store(ctx);
  // Slot 0 lost its receipt (its pending fact and reverse row stay until purged); miner 2's
  // reference of slot 1 is counted twice; an unrelated slot's fact of another intent stays.
  ASSERT_TRUE(st.Delete(SlotReceiptKey(id, 0)));
  ASSERT_TRUE(st.Set(ReverseActiveKey(id, 0), core::Bytes(12, 0)));
  ASSERT_TRUE(st.Set(ShardRefKey(2, id, StoredShardHash(1, 1)),
                     EncodeShardRef(ShardRef{2, 0, kShardBytes})));
  const Hash other = Intent(9);
  ASSERT_TRUE(st.Set(PendingActivationKey(other, 1, 0), core::Bytes{1}));
  ASSERT_TRUE(purgeReceiptSlot(k, ctx, id, 0));
  EXPECT_FALSE(*st.Has(PendingActivationKey(id, 1, 0)));
  EXPECT_FALSE(*st.Has(ReverseActiveKey(id, 0)));
  EXPECT_TRUE(*st.Has(PendingActivationKey(other, 1, 0)));
  EXPECT_EQ(GetMiner(1).UsedBytes, kShardBytes);  // no receipt: nothing counted back
  ASSERT_TRUE(purgeReceiptSlot(k, ctx, id, 1));
  EXPECT_EQ(GetShardRef(k, ctx, 2, id, StoredShardHash(1, 1))->value, (ShardRef{1, 0, kShardBytes}));
  EXPECT_EQ(GetMiner(2).UsedBytes, 0u);
  EXPECT_EQ(GetMinerIntentAggregate(k, ctx, id, 2)->value.CommittedReceipts, 0);
  // Purging a slot twice does no harm.
  ASSERT_TRUE(purgeReceiptSlot(k, ctx, id, 1));
  // A reservation left on an aggregate stops the finish.
  MinerIntentAggregate a = GetMinerIntentAggregate(k, ctx, id, 2)->value;
  a.ReservedBytes = 1;
  ASSERT_TRUE(SetMinerIntentAggregate(k, ctx, id, 2, a));
  events.Take();
  auto r = SweepPurges(k, ctx, 64);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, 0u);
  const std::vector<chain::Event> got = events.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, "ostrel.storage.purge_retry");
  EXPECT_EQ(got[0].attributes.back().value, "capacity counter overflow");
  // Nothing of the failed intent's share of the block stays.
  EXPECT_TRUE(*st.Has(SlotReceiptKey(id, 2)));
  EXPECT_EQ(GetPurgeProgress(k, ctx, id)->value.NextSlot, 0);
}

TEST_F(IntentPurge, AMinerHoldingLessThanTheShardFailsWithItsCounts) {
  const Hash id = Intent(1);
  Queue(id);
  chain::Context ctx = Ctx();
  Miner m = GetMiner(3);
  m.UsedBytes = 10;
  ASSERT_TRUE(SetMiner(k, ctx, m));
  auto r = purgeReceiptSlot(k, ctx, id, 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "capacity counter overflow: miner 3 used=10 shard=10000");
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
