// A deal's miner-fee tranche is appended in one way for every writer: the tranche under the
// next number, its first release marked in the deferred release index, the count raised; a
// broken invariant refuses before anything is written.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/state/release_tranches.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/deal/lifecycle/deal_release_state.h"

namespace zelk::storage::keeper::testing {
namespace {

DealReleaseTranche TrancheFrom(int64_t start, int64_t epoch) {
  DealReleaseTranche t;
  t.StartUnix = start;
  // A day long, cut at the largest time for a start near it (the sum would overflow).
  constexpr int64_t kDay = 86'400;
  t.EndUnix = start > std::numeric_limits<int64_t>::max() - kDay
                  ? std::numeric_limits<int64_t>::max()
                  : start + kDay;
  t.ReleaseEpochSeconds = epoch;
  t.Total = core::BigInt(900);
  t.Released = core::BigInt(0);
  t.Shares = {DealReleaseShare{3, core::BigInt(300), core::BigInt(0)},
              DealReleaseShare{7, core::BigInt(600), core::BigInt(0)}};
  return t;
}

TEST(DeferredTrancheTest, AppendsUnderTheNextNumberAndMarksTheFirstRelease) {
  KeeperFixture f;
  Hash id;
  id.fill(0x21);
  Intent in;
  in.ReleaseTrancheCount = 2;
  chain::Context ctx = f.Ctx();
  const DealReleaseTranche t = TrancheFrom(kNow, 3'600);
  ASSERT_TRUE(appendDeferredTranche(f.keeper, ctx, id, in, t).has_value());
  EXPECT_EQ(in.ReleaseTrancheCount, 3u);
  auto stored = GetDealReleaseTranche(f.keeper, ctx, id, 2);
  ASSERT_TRUE(stored.has_value() && stored->found);
  EXPECT_EQ(stored->value, t);
  // The index key is 0x9A, the first release time big-endian, the intent id.
  core::Bytes key{0x9A};
  const uint64_t due = static_cast<uint64_t>(kNow + 3'600);
  for (int b = 7; b >= 0; --b) key.push_back(static_cast<uint8_t>(due >> (8 * b)));
  key.insert(key.end(), id.begin(), id.end());
  EXPECT_EQ(key, DeferredReleaseKey(kNow + 3'600, id));
  auto marker = f.Store().Get(key);
  ASSERT_TRUE(marker.has_value() && marker->has_value());
  EXPECT_EQ(**marker, core::Bytes{0x01});
}

TEST(DeferredTrancheTest, BrokenInvariantsWriteNothing) {
  struct Case {
    std::string name;
    uint32_t count;
    int64_t start;
    std::function<void(KeeperFixture&, const Hash&)> prepare;
  };
  const std::vector<Case> cases = {
      {"count at its end", std::numeric_limits<uint32_t>::max(), kNow, nullptr},
      {"first release overflows", 0, std::numeric_limits<int64_t>::max() - 10, nullptr},
      {"index holds something else", 0, kNow,
       [](KeeperFixture& f, const Hash& id) {
         ASSERT_TRUE(f.Store().Set(DeferredReleaseKey(kNow + 3'600, id), core::Bytes{0x02}));
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    KeeperFixture f;
    Hash id;
    id.fill(0x22);
    if (tc.prepare) tc.prepare(f, id);
    Intent in;
    in.ReleaseTrancheCount = tc.count;
    chain::Context ctx = f.Ctx();
    auto refused = appendDeferredTranche(f.keeper, ctx, id, in, TrancheFrom(tc.start, 3'600));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), "deal release tranche invariant is broken");
    EXPECT_EQ(in.ReleaseTrancheCount, tc.count);
    auto stored = GetDealReleaseTranche(f.keeper, ctx, id, tc.count == 0 ? 0 : tc.count - 1);
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->found);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
