/*
 * Checks how the target block time is chosen and how a per-block reward is scaled to it. A target
 * of 0 stands for 5 seconds in both functions, and rewards are quoted for blocks of that length,
 * so a longer block pays more and a shorter one less.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "x/storage/types/params/amount_math.h"
#include "platform/core/bigint.h"
#include "x/storage/types/params/block_time.h"
#include "x/storage/types/params/tests/params_test_util.h"

namespace zelk::storage {
namespace {

using testing::Wei;

TEST(BlockTimeTest, TargetBlockTimeOrDefault) {
  struct Case {
    uint64_t set;
    uint64_t want;
  };
  const Case cases[] = {{0, 5}, {1, 1}, {5, 5}, {60, 60}, {UINT64_MAX, UINT64_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    Params p;
    p.TargetBlockTimeSeconds = c.set;
    EXPECT_EQ(TargetBlockTimeOrDefault(p), c.want);
  }
}

TEST(BlockTimeTest, ScaleRewardPerBlockAtTarget) {
  struct Case {
    const char* name;
    proto::BigIntField amount;
    uint64_t target;
    const char* want;
  };
  // A positive amount becomes amount × target / 5, truncated: 7 × 6 / 5 = 8.4 gives 8. Zero and
  // negative amounts pass through without scaling, and an absent one gives 0, not an error.
  const Case cases[] = {
      {"7 at 2 truncates", core::BigInt(7), 2, "2"},
      {"7 at 0 counts as 5", core::BigInt(7), 0, "7"},
      {"7 at 5 is unchanged", core::BigInt(7), 5, "7"},
      {"7 at 6", core::BigInt(7), 6, "8"},
      {"7 at 10 doubles", core::BigInt(7), 10, "14"},
      {"-7 at 2 is unchanged", core::BigInt(-7), 2, "-7"},
      {"-7 at 100 is unchanged", core::BigInt(-7), 100, "-7"},
      {"0 is unchanged", core::BigInt(0), 3, "0"},
      {"absent gives 0", std::nullopt, 3, "0"},
      {"one OST at 1 second", Wei("1000000000000000000"), 1, "200000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Result<core::BigInt> got = ScaleRewardPerBlockAtTarget(c.amount, c.target);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Wei(c.want));
  }
  // 2^255 × 10 / 5 is 2^256, one past the largest amount, so the result does not fit even after
  // the division.
  core::Result<core::BigInt> over = ScaleRewardPerBlockAtTarget(core::BigInt(1) << 255, 10);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().Is(kAmountOverflow));
  EXPECT_EQ(over.error().Text(), "integer overflow");
}

}  // namespace
}  // namespace zelk::storage
