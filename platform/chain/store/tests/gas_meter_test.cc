/*
 * Checks the running total of a GasMeter: charges add up, and one that passes the limit or the
 * range of Gas fails with an error naming the charge's location. An infinite meter has no limit
 * but still refuses overflow.
 */
#include "platform/chain/store/gas_meter.h"

#include <limits>

#include <gtest/gtest.h>

namespace zelk::chain {
namespace {

TEST(GasMeterTest, CountsUpToTheLimitAndRefusesPastIt) {
  GasMeter meter(100);
  ASSERT_TRUE(meter.Consume(60, "first"));
  ASSERT_TRUE(meter.Consume(40, "second"));  // exactly at the limit is allowed
  EXPECT_EQ(meter.Consumed(), 100u);
  EXPECT_FALSE(meter.IsPastLimit());

  core::Status s = meter.Consume(1, "WriteFlat");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kOutOfGasKind));
  EXPECT_EQ(s.error().Text(), "out of gas in location: WriteFlat; gasWanted: 100, gasUsed: 101: out of gas");
  // The refused charge stays counted: 100 + 1 gives 101, while ConsumedToLimit() is capped at the
  // limit of 100.
  EXPECT_EQ(meter.Consumed(), 101u);
  EXPECT_EQ(meter.ConsumedToLimit(), 100u);
  // Once out of gas, every further charge fails too.
  EXPECT_FALSE(meter.Consume(1, "again"));
}

TEST(GasMeterTest, OverflowIsRefused) {
  constexpr Gas kMax = std::numeric_limits<Gas>::max();
  struct Case {
    const char* name;
    GasMeter meter;
  };
  Case cases[] = {{"limited", GasMeter(kMax)}, {"infinite", GasMeter::Infinite()}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This leaves room for 1 more, so the charge of 2 below overflows; the total is then pinned at
    // kMax instead of wrapping round.
    ASSERT_TRUE(c.meter.Consume(kMax - 1, "big"));
    core::Status s = c.meter.Consume(2, "Has");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(kOutOfGasKind));
    EXPECT_EQ(s.error().Text(), "gas overflow in location: Has: out of gas");
    EXPECT_EQ(c.meter.Consumed(), kMax);
  }
  GasMeter meter(kMax);
  // Half of kMax times 3 overflows in the multiplication itself, before anything is added to the
  // total.
  core::Status product = meter.ConsumeBytes(kMax / 2, 3, "WritePerByte");
  ASSERT_FALSE(product);
  EXPECT_EQ(product.error().Text(), "gas overflow in location: WritePerByte: out of gas");
}

TEST(GasMeterTest, AnInfiniteMeterCountsWithoutALimit) {
  GasMeter meter = GasMeter::Infinite();
  EXPECT_TRUE(meter.IsInfinite());
  ASSERT_TRUE(meter.Consume(std::numeric_limits<Gas>::max() / 2, "a"));
  ASSERT_TRUE(meter.ConsumeBytes(3, 1000, "b"));
  // ConsumeBytes multiplies its two numbers, so 3 and 1000 add 3000.
  EXPECT_EQ(meter.Consumed(), std::numeric_limits<Gas>::max() / 2 + 3000);
  EXPECT_FALSE(meter.IsPastLimit());
}

}  // namespace
}  // namespace zelk::chain
