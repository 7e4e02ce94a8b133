/*
 * Fixes by tables how the capacity target follows from the volume, the stake and the data held,
 * and when a difference between current and target is large enough to act on.
 */
#include "cmd/zelk-miner/store/capacity_target.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelk::miner {
namespace {

// Decimal, so that 10 * GB is exactly the 10^10 bytes on which the second table turns.
constexpr uint64_t GB = 1'000'000'000;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(CapacityTarget, Table) {
  struct Case {
    const char* name;
    CapacityInputs in;
    uint64_t want;
  };
  // In the first row 300 held + 800 free - 20 reserve gives 1080 GB. In the second 500 + 900 - 20
  // = 1380 is cut to 1000 - 20 = 980. A stake or maximum of 0 sets no bound, and used plus
  // reserved wins even over the stake: 90 + 40 = 130 against 100.
  const Case cases[] = {
      {"held plus free beyond the reserve", {2000 * GB, 800 * GB, 20 * GB, 0, 0, 0, 300 * GB, 0},
       1080 * GB},
      {"bounded by the volume less the reserve",
       {1000 * GB, 900 * GB, 20 * GB, 0, 0, 0, 500 * GB, 0}, 980 * GB},
      {"bounded by the stake", {2000 * GB, 800 * GB, 20 * GB, 600 * GB, 0, 0, 300 * GB, 0},
       600 * GB},
      {"bounded by the maximum", {2000 * GB, 800 * GB, 20 * GB, 600 * GB, 500 * GB, 0, 300 * GB, 0},
       500 * GB},
      {"never below the floor", {2000 * GB, 10 * GB, 20 * GB, 0, 0, 300 * GB, 0, 0}, 300 * GB},
      {"never below used plus reserved",
       {2000 * GB, 10 * GB, 20 * GB, 100 * GB, 0, 50 * GB, 90 * GB, 40 * GB}, 130 * GB},
      {"free below the reserve gives no headroom", {2000 * GB, 5 * GB, 20 * GB, 0, 0, 0, 7 * GB, 0},
       7 * GB},
      {"a volume smaller than the reserve does not bound", {10 * GB, 5 * GB, 20 * GB, 0, 0, 0, 70 * GB, 0},
       70 * GB},
      {"sums saturate", {0, kMax, 0, 0, 0, 0, 10, kMax}, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CapacityScaleTarget(c.in), c.want);
  }
}

TEST(CapacityTarget, WhenToAdjust) {
  struct Case {
    uint64_t current, target;
    bool adjust;
  };
  // A decrease must reach both 5 % and 10^10 bytes; an increase needs only the bytes, so 1000 to
  // 1010 GB counts although it is 1 %.
  const Case cases[] = {
      {1000 * GB, 960 * GB, false},         // 40 GB is less than 5 %
      {1000 * GB, 950 * GB, true},          // exactly 5 %
      {1000 * GB, 940 * GB, true},
      {1000 * GB, 1009'900'000'000, false},  // the increase is less than 10^10 bytes
      {1000 * GB, 1010 * GB, true},
      {100 * GB, 91 * GB, false},           // 9 GB: 5 % but under 10^10 bytes
      {1000 * GB, 1000 * GB, false},
      {0, 10 * GB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + " -> " + std::to_string(c.target));
    EXPECT_EQ(ShouldAdjustCapacity(c.current, c.target), c.adjust);
  }
}

}  // namespace
}  // namespace zelk::miner
