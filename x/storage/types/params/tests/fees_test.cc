/*
 * Pins the two fees of an intent: RequiredFee for storing a size over a duration, and
 * CreateIntentFee for opening it. The table tests put base amounts into an otherwise empty Params,
 * call the function and compare the amount, or the error's text and kind, with figures worked by
 * hand. That set is not normalised first, so the tests also show how each function treats an
 * absent amount: RequiredFee reports an error, while CreateIntentFee falls back to its default. A
 * last test prices intents under DefaultParams.
 */
#include "x/storage/types/params/fees.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/core/bigint.h"
#include "x/storage/types/params/amount_math.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/params/tests/params_test_util.h"

namespace zelk::storage {
namespace {

using testing::SetWei;
using testing::Wei;

// The create-intent fee counts started units of this size, 2^30 bytes. The int64_t type keeps
// products such as 3 * kGib, which is above 2^31, in 64-bit arithmetic.
constexpr int64_t kGib = int64_t{1} << 30;

// Expected values are worked by hand: fee = base × size × days + fixed, plus 20 % (truncated)
// for a permanent intent, which is priced at 10950 days.
TEST(FeesTest, RequiredFee) {
  // A size of 0 or less skips both the daily price and the surcharge: size 0 with duration 0 costs
  // 10, not 12. For a positive size the days are rounded up, so 86401 seconds are 2 days and the
  // fee is 1 × 1 × 2 + 10 = 12.
  struct Case {
    const char* name;
    const char* base;
    const char* fixed;
    int64_t size;
    int64_t duration;
    const char* want;
  };
  // Day pricing ends at 13140 × 86400 = 1135296000 seconds. One second more, or a duration of
  // exactly 0, switches to the permanent price, while a negative duration is not permanent but
  // counts as one day. The surcharge is taken on the whole sum, fixed fee included: 20 % of 10950
  // + 10 is 2192.
  const Case cases[] = {
      {"size 3, permanent", "1", "10", 3, 0, "39432"},  // 32860 + 6572
      {"size 0 is the fixed fee alone", "1", "10", 0, 0, "10"},
      {"negative size is the fixed fee alone", "1", "10", -1, 86400, "10"},
      {"1 second is one day", "1", "10", 1, 1, "11"},
      {"86400 seconds is one day", "1", "10", 1, 86400, "11"},
      {"86401 seconds is two days", "1", "10", 1, 86401, "12"},
      {"longest day-priced duration", "1", "10", 1, 1135296000, "13150"},     // 13140 + 10
      {"one second longer is permanent", "1", "10", 1, 1135296001, "13152"},  // 10960 + 2192
      {"zero duration is permanent", "1", "10", 1, 0, "13152"},
      {"negative duration is one day", "1", "10", 1, -5, "11"},
      {"most negative duration is one day", "1", "10", 1, std::numeric_limits<int64_t>::min(),
       "11"},
      {"surcharge truncates", "1", "11", 1, 0, "13153"},  // 10961 + 2192 (2192.2)
      {"largest duration", "1", "0", 1, std::numeric_limits<int64_t>::max(),
       "13140"},  // 10950 + 2190
      {"defaults, 1 GiB for 30 days", "63578000", "50000", kGib, 30 * 86400, "2047990730588210000"},
      {"zero base fee", "0", "7", 5, 86400, "7"},
      {"largest size", "1", "0", std::numeric_limits<int64_t>::max(), 86400, "9223372036854775807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p;
    SetWei(p.BaseFeePerBytePerDay, Wei(c.base));
    SetWei(p.FixedFeePerIntent, Wei(c.fixed));
    core::Result<core::BigInt> fee = RequiredFee(p, c.size, c.duration);
    ASSERT_TRUE(fee.has_value()) << fee.error().Text();
    EXPECT_EQ(*fee, Wei(c.want));
  }
}

TEST(FeesTest, RequiredFeeFailures) {
  // 2^256 - 1 is the largest amount that fits, so the rows below can be placed right at the edge
  // of the range.
  const core::BigInt max_amount = (core::BigInt(1) << 256) - 1;
  struct Case {
    const char* name;
    proto::BigIntField base;
    proto::BigIntField fixed;
    int64_t size;
    int64_t duration;
    const char* want_text;
    bool overflow;
  };
  // The steps are checked against the range, not just the result. The first two rows reach exactly
  // 2^256, as 2^255 × 2 and as 2^250 × 64 days. In the surcharge row the finished fee would be
  // 2^240 × 13140, which is below 2^254 and would fit, so it fails on the product formed before
  // the division. A missing fixed fee is an error for size 0 too, where it is the whole fee.
  const Case cases[] = {
      {"product beyond 256 bits", core::BigInt(1) << 255, core::BigInt(0), 2, 1, "integer overflow",
       true},
      {"days push it beyond", core::BigInt(1) << 250, core::BigInt(0), 1, 64 * 86400,
       "integer overflow", true},
      {"fixed fee pushes it beyond", max_amount - 10, core::BigInt(11), 1, 1, "integer overflow",
       true},
      {"surcharge product beyond", core::BigInt(1) << 240, core::BigInt(0), 1, 0,
       "integer overflow", true},
      {"negative beyond 256 bits", -(core::BigInt(1) << 255), core::BigInt(0), 2, 1,
       "integer overflow", true},
      {"base fee absent", std::nullopt, core::BigInt(1), 1, 1,
       "base_fee_per_byte_per_day is not set", false},
      {"fixed fee absent", core::BigInt(1), std::nullopt, 1, 1, "fixed_fee_per_intent is not set",
       false},
      {"fixed fee absent, size 0", core::BigInt(1), std::nullopt, 0, 1,
       "fixed_fee_per_intent is not set", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p;
    p.BaseFeePerBytePerDay = c.base;
    p.FixedFeePerIntent = c.fixed;
    core::Result<core::BigInt> fee = RequiredFee(p, c.size, c.duration);
    ASSERT_FALSE(fee.has_value());
    EXPECT_EQ(fee.error().Text(), c.want_text);
    // An absent amount is a different kind of error, so a caller can tell it from kAmountOverflow
    // without reading the text.
    EXPECT_EQ(fee.error().Is(kAmountOverflow), c.overflow);
  }
  // Right at the top of the range it still fits.
  Params p;
  // One byte for one day costs max_amount - 10, and the fixed 10 brings the sum to exactly 2^256 -
  // 1. The row above with a fixed fee of 11 is one too many.
  SetWei(p.BaseFeePerBytePerDay, max_amount - 10);
  SetWei(p.FixedFeePerIntent, 10);
  core::Result<core::BigInt> fee = RequiredFee(p, 1, 1);
  ASSERT_TRUE(fee.has_value());
  EXPECT_EQ(*fee, max_amount);
}

TEST(FeesTest, CreateIntentFee) {
  struct Case {
    const char* name;
    proto::BigIntField per_gib;
    proto::BigIntField floor;
    int64_t size;
    const char* want;
  };
  const core::BigInt tenth = Wei("100000000000000000");
  // The fee is the larger of the floor and the per-GiB fee times the size in GiB, rounded up. With
  // the defaults, 1 byte gives 5 × 10^15, below the floor of 10^16, and 3 GiB give 1.5 × 10^16,
  // above it. The largest size, 2^63 - 1 bytes, rounds up to 2^33 GiB; rounding by adding kGib - 1
  // in int64_t would overflow there.
  const Case cases[] = {
      {"1 byte is one GiB", tenth, core::BigInt(1), 1, "100000000000000000"},
      {"exactly one GiB", tenth, core::BigInt(1), kGib, "100000000000000000"},
      {"one byte more is two", tenth, core::BigInt(1), kGib + 1, "200000000000000000"},
      {"size 0 gives the floor", tenth, core::BigInt(123), 0, "123"},
      {"negative size gives the floor", tenth, core::BigInt(123), -5, "123"},
      {"floor above the fee", core::BigInt(5), core::BigInt(9), 1, "9"},
      {"defaults when absent: floor wins", std::nullopt, std::nullopt, 1, "10000000000000000"},
      {"defaults when absent: 3 GiB", std::nullopt, std::nullopt, 3 * kGib, "15000000000000000"},
      {"held zero per GiB is not replaced", core::BigInt(0), core::BigInt(4), kGib, "4"},
      {"held zero floor is not replaced", core::BigInt(1), core::BigInt(0), 2 * kGib, "2"},
      {"largest size, no int64 overflow", core::BigInt(1), core::BigInt(0),
       std::numeric_limits<int64_t>::max(), "8589934592"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p;
    p.CreateIntentFeePerGib = c.per_gib;
    p.ServiceFees.CreateIntent = c.floor;
    core::Result<core::BigInt> fee = CreateIntentFee(p, c.size);
    ASSERT_TRUE(fee.has_value()) << fee.error().Text();
    EXPECT_EQ(*fee, Wei(c.want));
  }

  Params p;
  // Two units at 2^255 make 2^256, one past the range. The floor is left absent, and falling back
  // to its default does not hide the overflow.
  SetWei(p.CreateIntentFeePerGib, core::BigInt(1) << 255);
  core::Result<core::BigInt> fee = CreateIntentFee(p, 2 * kGib);
  ASSERT_FALSE(fee.has_value());
  EXPECT_TRUE(fee.error().Is(kAmountOverflow));
}

TEST(FeesTest, DefaultParamsPriceAnIntent) {
  const Params p = DefaultParams();
  core::Result<core::BigInt> create = CreateIntentFee(p, 5 * kGib);
  ASSERT_TRUE(create.has_value());
  EXPECT_EQ(*create, Wei("25000000000000000"));  // 5 × 0.005 OST
  // Duration 0 asks for the permanent price, so 10950 days and the surcharge apply, and the
  // surcharge covers the fixed 50000 as well.
  core::Result<core::BigInt> storage = RequiredFee(p, 1000, 0);
  ASSERT_TRUE(storage.has_value());
  // (63578000 × 1000 × 10950 + 50000) × 1.2 = 696179100050000 × 1.2
  EXPECT_EQ(*storage, Wei("835414920060000"));
}

}  // namespace
}  // namespace zelk::storage
