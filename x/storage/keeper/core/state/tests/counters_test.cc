/*
 * Tests the intent counter and the miner id source through the numbers they return and, in hex,
 * the bytes they leave in the store, so a change of width or byte order fails as surely as a wrong
 * count. Both rows hold the last number handed out. The failure cases also check that the row is
 * left as it was, and the block test follows the counter through blocks whose end succeeds and one
 * whose end fails.
 */
#include "x/storage/keeper/core/state/counters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"

namespace zelk::storage::keeper {
namespace {

using fakes::BlockHarness;
using fakes::KeeperHarness;

// An absent row gives a marker text, so it cannot be mistaken for a stored empty value. The check
// is an EXPECT because gtest's ASSERT macros need a function that returns void.
std::string StoredHex(KeeperHarness& h, const core::Bytes& key) {
  auto st = h.keeper.store(h.ctx);
  auto v = st.Get(key);
  EXPECT_TRUE(v);
  if (!v || !*v) return "<absent>";
  return core::HexEncode(**v);
}

// A failed ASSERT returns from this helper alone; the calling test is marked as failed but runs
// on.
void PutHex(KeeperHarness& h, const core::Bytes& key, const std::string& hex) {
  auto st = h.keeper.store(h.ctx);
  auto bytes = core::HexDecode(hex);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(st.Set(key, *bytes));
}

TEST(IntentCounter, StartsAtOneOnAnEmptyStore) {
  KeeperHarness h;
  auto first = NextIntentCounter(h.keeper, h.ctx);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  // The row holds the number just returned, not the next one to give.
  EXPECT_EQ(StoredHex(h, IntentCounterKey()), "0000000000000001");
  auto second = NextIntentCounter(h.keeper, h.ctx);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2u);
  EXPECT_EQ(StoredHex(h, IntentCounterKey()), "0000000000000002");
}

TEST(IntentCounter, ContinuesFromAnyStoredNumber) {
  KeeperHarness h;
  PutHex(h, IntentCounterKey(), "00000000000100ff");
  auto next = NextIntentCounter(h.keeper, h.ctx);
  ASSERT_TRUE(next);
  // 0x100ff plus one carries into the next byte, so a number read or written in the wrong byte
  // order would not give 0x10100.
  EXPECT_EQ(*next, 0x10100u);
  // An empty value counts as no number yet.
  KeeperHarness empty;
  PutHex(empty, IntentCounterKey(), "");
  auto one = NextIntentCounter(empty.keeper, empty.ctx);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, 1u);
}

// At 2^64 - 1 one more would wrap to 0, and a row that is not eight bytes wide holds no usable
// number. Both end in the same error, and the last check shows that the row is not reset.
TEST(IntentCounter, ExhaustedOrMalformedWritesNothing) {
  struct Case {
    std::string name;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"at 2^64 - 1", "ffffffffffffffff"},
      {"four bytes wide", "00000001"},
      {"nine bytes wide", "000000000000000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case keeps one stored value from affecting the next.
    KeeperHarness h;
    PutHex(h, IntentCounterKey(), c.stored);
    auto next = NextIntentCounter(h.keeper, h.ctx);
    ASSERT_FALSE(next);
    EXPECT_TRUE(next.error().Is(ErrCounterExhausted()));
    EXPECT_EQ(next.error().Text(), "counter exhausted");
    EXPECT_EQ(StoredHex(h, IntentCounterKey()), c.stored);
  }
}

TEST(IntentCounter, BlocksHandNumbersOutInExecutionOrder) {
  BlockHarness b;
  std::vector<uint64_t> seen;
  b.end_block = [&](chain::Context& ctx) -> core::Status {
    // Two draws in each of two blocks must give 1 to 4, which shows that a block's committed
    // counter is where the next block starts.
    for (int i = 0; i < 2; ++i) {
      auto n = NextIntentCounter(b.keeper, ctx);
      if (!n) return core::Fail(n.error());
      seen.push_back(*n);
    }
    return {};
  };
  ASSERT_TRUE(b.RunBlock());
  ASSERT_TRUE(b.RunBlock());
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3, 4}));

  // An end of block that fails commits none of its numbers (the block commits without it and
  // names the failure): the next block goes on from 4.
  b.end_block = [&](chain::Context& ctx) -> core::Status {
    auto n = NextIntentCounter(b.keeper, ctx);
    if (!n) return core::Fail(n.error());
    // This records 5 in the vector, which is not part of the store and keeps it; only the counter
    // is taken back with the failed end of block.
    seen.push_back(*n);
    return core::Fail("end of block failed");
  };
  auto failed = b.RunBlock();
  // The block itself succeeds, so the failure has to be looked for in its events.
  ASSERT_TRUE(failed) << failed.error().Text();
  ASSERT_EQ(failed->end_block_events.size(), 1u);
  EXPECT_EQ(failed->end_block_events[0].type, "end_block_failed");
  b.end_block = nullptr;
  chain::Context committed = b.Committed();
  auto n = NextIntentCounter(b.keeper, committed);
  ASSERT_TRUE(n);
  // The failed block had drawn 5 as well. Getting it again shows that its write was dropped; a
  // kept write would give 6.
  EXPECT_EQ(*n, 5u);
}

TEST(MinerId, StartsAtOneAndFollowsStoredMiners) {
  KeeperHarness h;
  auto first = NextMinerID(h.keeper, h.ctx);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  // Two more draws bring the mark to 3, below the id of 10 stored next.
  ASSERT_TRUE(NextMinerID(h.keeper, h.ctx));
  ASSERT_TRUE(NextMinerID(h.keeper, h.ctx));
  EXPECT_EQ(StoredHex(h, MinerHighWaterKey()), "00000003");
  // A miner stored with id 10 while the mark is 3 raises the mark: 10 is never handed out.
  Address addr{};
  addr[0] = 7;
  ASSERT_TRUE(h.registry.SetMiner(h.ctx, fakes::NewActiveMiner(10, addr, 1 << 20)));
  auto next = NextMinerID(h.keeper, h.ctx);
  ASSERT_TRUE(next);
  // The next id follows the stored miner, 10 + 1, and not the old mark, which would have given 4.
  EXPECT_EQ(*next, 11u);
  auto mark = minerHighWater(h.keeper, h.ctx);
  ASSERT_TRUE(mark);
  EXPECT_EQ(*mark, 11u);
}

TEST(MinerId, ExhaustedAtTheTopWritesNothing) {
  KeeperHarness h;
  // The largest uint32_t: one more would wrap to 0, so the call has to fail and leave the mark in
  // place.
  ASSERT_TRUE(setMinerHighWater(h.keeper, h.ctx, 0xFFFFFFFF));
  auto next = NextMinerID(h.keeper, h.ctx);
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().Is(ErrCounterExhausted()));
  EXPECT_EQ(StoredHex(h, MinerHighWaterKey()), "ffffffff");
}

TEST(MinerId, AMarkOfAnotherWidthIsAnInvalidMinerRecord) {
  for (const std::string stored : {"000003", "0000000003", ""}) {
    SCOPED_TRACE(stored);
    KeeperHarness h;
    PutHex(h, MinerHighWaterKey(), stored);
    auto next = NextMinerID(h.keeper, h.ctx);
    ASSERT_FALSE(next);
    EXPECT_TRUE(next.error().Is(ErrMinerRecordInvalid()));
    // Two hex digits make one byte, so the width in the text is half the string's length: "000003"
    // is reported as 3.
    EXPECT_EQ(next.error().Text(), "miner record is invalid: miner ID counter width " +
                                       std::to_string(stored.size() / 2) + ", want 4");
    EXPECT_EQ(StoredHex(h, MinerHighWaterKey()), stored);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper
