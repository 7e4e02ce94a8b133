/*
 * Follows a queue entry that keeps failing, through EntryDue, RecordEntryFailure,
 * ClearEntryBackoff and ParkedEntry. Each failure sets the next height at which the entry is due,
 * and the last one moves it out of the queue. The tests step the block height by building a new
 * context over the same harness store, so what one height writes the next one reads.
 */
#include "x/storage/keeper/core/state/entry_backoff.h"

#include <gtest/gtest.h>

#include <vector>

#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"

namespace zelk::storage::keeper {
namespace {

using fakes::KeeperHarness;

// The time moves one second per block, and the state stays that of the harness whatever the
// height.
chain::Context At(KeeperHarness& h, int64_t height) {
  chain::BlockInfo info;
  info.height = height;
  info.time_unix = 1700000000 + height;
  return chain::Context(h.root, h.events, h.meter, h.logger, info);
}

TEST(EntryBackoff, AFailingEntryWaitsLongerEachTimeAndIsParkedAtItsLast) {
  KeeperHarness h;
  const core::Bytes key = {0x8E, 1, 2, 3};
  const core::Bytes value = {0, 5};
  ASSERT_TRUE(h.keeper.store(h.ctx).Set(key, value));
  // The heights of the 16 failures: each as soon as the entry is due again.
  const std::vector<uint64_t> gaps = {1, 2, 4, 8, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
  int64_t height = 100;
  // Starting at 100, the failures fall at 100, 101, 103, 107, 115, 131 and so on. The 15 gaps add
  // up to 191, so the parking failure comes at 291.
  for (size_t i = 0; i < gaps.size(); ++i) {
    SCOPED_TRACE(i);
    chain::Context ctx = At(h, height);
    ASSERT_TRUE(*EntryDue(h.keeper, ctx, kBackoffQueuePurge, key));
    auto f = RecordEntryFailure(h.keeper, ctx, kBackoffQueuePurge, key, value);
    ASSERT_TRUE(f) << f.error().Text();
    EXPECT_EQ(f->attempts, i + 1);
    EXPECT_FALSE(f->parked);
    EXPECT_EQ(f->next_height, static_cast<uint64_t>(height) + gaps[i]);
    // One block early the entry must still wait. The next round asks at next_height itself, so the
    // two checks together fix the boundary.
    chain::Context before = At(h, static_cast<int64_t>(f->next_height) - 1);
    EXPECT_FALSE(*EntryDue(h.keeper, before, kBackoffQueuePurge, key));
    height = static_cast<int64_t>(f->next_height);
  }
  chain::Context last = At(h, height);
  auto parked = RecordEntryFailure(h.keeper, last, kBackoffQueuePurge, key, value);
  ASSERT_TRUE(parked);
  EXPECT_TRUE(parked->parked);
  EXPECT_EQ(parked->attempts, kEntryMaxAttempts);
  // Parking removes the row from the queue and keeps its value under the queue's tag and key.
  EXPECT_FALSE(*h.keeper.store(last).Has(key));
  EXPECT_EQ(**ParkedEntry(h.keeper, last, kBackoffQueuePurge, key), value);
  EXPECT_TRUE(*EntryDue(h.keeper, last, kBackoffQueuePurge, key));  // no back-off row is left
}

TEST(EntryBackoff, ASuccessClearsTheBackoffAndABrokenRowIsAnError) {
  KeeperHarness h;
  const core::Bytes key = {0x8E, 9};
  chain::Context ctx = At(h, 10);
  // No row was stored under the key: failures are counted whether or not the queue holds the
  // entry. The first wait is one block, so at height 10 it isn't due.
  ASSERT_TRUE(RecordEntryFailure(h.keeper, ctx, kBackoffQueuePurge, key, {}));
  EXPECT_FALSE(*EntryDue(h.keeper, ctx, kBackoffQueuePurge, key));
  ASSERT_TRUE(ClearEntryBackoff(h.keeper, ctx, kBackoffQueuePurge, key));
  EXPECT_TRUE(*EntryDue(h.keeper, ctx, kBackoffQueuePurge, key));
  // Another queue's tag is another entry.
  ASSERT_TRUE(RecordEntryFailure(h.keeper, ctx, 0x02, key, {}));
  EXPECT_TRUE(*EntryDue(h.keeper, ctx, kBackoffQueuePurge, key));
  // A back-off row's key is 0xC8, the queue's tag and then the entry's own key. Three bytes are
  // planted there as a value that can't be read.
  core::Bytes row = {0xC8, kBackoffQueuePurge};
  row.insert(row.end(), key.begin(), key.end());
  ASSERT_TRUE(h.keeper.store(ctx).Set(row, core::Bytes{1, 2, 3}));
  auto due = EntryDue(h.keeper, ctx, kBackoffQueuePurge, key);
  ASSERT_FALSE(due.has_value());
  EXPECT_EQ(due.error().Text(), "entry back-off of 3 bytes");
}

}  // namespace
}  // namespace zelk::storage::keeper
