/*
 * Checks four stake formulas against tables of cases: the stake a miner must keep to serve, the
 * bytes a stake covers, the bytes that count for rewards, and declared capacity held to what the
 * stake covers. Each test turns a row into its inputs, calls one function and compares the result.
 * Amounts are in wei, 10^18 to a token, and only whole tokens earn bytes, so 2.5 tokens at 10^9
 * bytes each cover 2000000000 bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "x/storage/types/params/amount_math.h"
#include "platform/core/bigint.h"
#include "x/storage/types/params/serving_stake.h"
#include "x/storage/types/params/stake_capacity.h"
#include "x/storage/types/params/tests/params_test_util.h"

namespace zelk::storage {
namespace {

using testing::SetWei;
using testing::Wei;

// The fields of a stored miner record that the stake formulas read.
struct TestMiner {
  // Member names must match those the formulas use, because RewardWeightBytes and
  // StakeCappedCapacityBytes are handed this struct in place of a stored record.
  uint64_t StoredBytes = 0;
  uint64_t CapacityBytes = 0;
  proto::BigIntField Stake;
};

// Slack is in basis points, and the result is stake * (10000 - slack) / 10000 rounded down: 9999
// wei at slack 1000 gives 9999 * 9000 / 10000 = 8999.1, so 8999. Absent, zero and negative stakes
// give 0.
TEST(StakeTest, MinServingStake) {
  struct Case {
    const char* name;
    proto::BigIntField stake;
    uint32_t slack;
    const char* want;
  };
  const core::BigInt k = Wei("1000000000000000000000");  // 1000 OST
  const Case cases[] = {
      {"slack 0 counts as 1000: 90 %", k, 0, "900000000000000000000"},
      {"slack 1000: 90 %", k, 1000, "900000000000000000000"},
      {"slack 2500: 75 %", k, 2500, "750000000000000000000"},
      {"slack 5000: 50 %", k, 5000, "500000000000000000000"},
      {"slack 7000 is held at 5000: 50 %", k, 7000, "500000000000000000000"},
      {"9999 wei at slack 1000", core::BigInt(9999), 1000, "8999"},
      {"truncation below 10000 wei", core::BigInt(1), 1000, "0"},
      {"split form equals the direct one", core::BigInt(123456789), 1234, "108222221"},
      {"absent stake", std::nullopt, 1000, "0"},
      {"zero stake", core::BigInt(0), 1000, "0"},
      {"negative stake", core::BigInt(-5), 1000, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p;
    p.MinMinerStake = c.stake;
    p.ServingStakeSlackBps = c.slack;
    EXPECT_EQ(MinServingStake(p), Wei(c.want));
  }
}

TEST(StakeTest, CapacityBytesForStake) {
  struct Case {
    const char* name;
    proto::BigIntField stake;
    uint64_t per_token;
    const char* want;
  };
  const uint64_t max64 = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {"2.5 OST at 10^9", Wei("2500000000000000000"), 1000000000, "2000000000"},
      {"just below one token", Wei("999999999999999999"), 1000000000, "0"},
      {"exactly one token", Wei("1000000000000000000"), 1000000000, "1000000000"},
      {"one token at the largest rate", Wei("1000000000000000000"), max64, "18446744073709551615"},
      {"zero bytes per token", Wei("5000000000000000000"), 0, "0"},
      {"absent stake", std::nullopt, 1000000000, "0"},
      {"negative stake", Wei("-5000000000000000000"), 1000000000, "0"},
      {"beyond 64 bits", Wei("1000000000000000000000000000000"), 1099511627776,
       "1099511627776000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Result<core::BigInt> got = CapacityBytesForStake(c.stake, c.per_token);
    // ASSERT, not EXPECT, because reading *got needs a value; a failure ends the test and leaves
    // the later rows unrun.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Wei(c.want));
  }
  // 2^255 wei is about 5.8 * 10^58 tokens, and times 2^64 - 1 bytes that passes 2^256, so the
  // result is an error and not a wrapped number.
  core::Result<core::BigInt> over = CapacityBytesForStake(core::BigInt(1) << 255, max64);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().Is(kAmountOverflow));
}

// Weight is the smaller of stored bytes and the stake's capacity. Rate 0 turns the cap off, and
// then stake_capacity is 0 and capped is false. capped says that a cap applied, not that it cut
// anything: it is true also for 1000000000 stored under a cap of 2000000000.
TEST(StakeTest, RewardWeightBytes) {
  struct Case {
    const char* name;
    uint64_t stored;
    proto::BigIntField stake;
    uint64_t per_ost;
    RewardWeight want;
  };
  const core::BigInt two_and_half = Wei("2500000000000000000");
  const Case cases[] = {
      {"no cap when the rate is 0", 3000000000, two_and_half, 0, {3000000000, 0, false}},
      {"no cap even without stake", 7, std::nullopt, 0, {7, 0, false}},
      {"stored above the cap",
       3000000000,
       two_and_half,
       1000000000,
       {2000000000, 2000000000, true}},
      {"stored below the cap",
       1000000000,
       two_and_half,
       1000000000,
       {1000000000, 2000000000, true}},
      {"half a token has no weight", 1000, Wei("500000000000000000"), 1000000000, {0, 0, true}},
      {"absent stake has no weight", 1000, std::nullopt, 1000000000, {0, 0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMiner m;
    m.StoredBytes = c.stored;
    m.Stake = c.stake;
    Params p;
    p.RewardCapacityBytesPerOst = c.per_ost;
    core::Result<RewardWeight> got = RewardWeightBytes(m, p);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->weight, c.want.weight);
    EXPECT_EQ(got->stake_capacity, c.want.stake_capacity);
    EXPECT_EQ(got->capped, c.want.capped);
  }
}

// A zero or absent stake leaves the declared capacity alone, while RewardWeightBytes gives an
// absent one no weight; half a token still gives 0. A cap past 64 bits must not be narrowed before
// the comparison: 10^12 tokens at 1099511627776 bytes exceed uint64_t, and the declared 5 stays.
TEST(StakeTest, StakeCappedCapacityBytes) {
  struct Case {
    const char* name;
    uint64_t capacity;
    proto::BigIntField stake;
    uint64_t per_ost;
    uint64_t want;
  };
  const Case cases[] = {
      {"no declared capacity", 0, Wei("5000000000000000000"), 1000000000, 0},
      {"no stake keeps the declared capacity", 5000, std::nullopt, 1000000000, 5000},
      {"zero stake keeps the declared capacity", 5000, core::BigInt(0), 1000000000, 5000},
      {"rate 0 keeps the declared capacity", 5000, Wei("1"), 0, 5000},
      {"half a token gives 0", 5000, Wei("500000000000000000"), 1000000000, 0},
      {"cap below the declared capacity", 3000000000, Wei("2500000000000000000"), 1000000000,
       2000000000},
      {"cap above the declared capacity", 1000000000, Wei("2500000000000000000"), 1000000000,
       1000000000},
      {"cap beyond 64 bits keeps the declared capacity", 5, Wei("1000000000000000000000000000000"),
       1099511627776, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMiner m;
    m.CapacityBytes = c.capacity;
    m.Stake = c.stake;
    Params p;
    p.RewardCapacityBytesPerOst = c.per_ost;
    core::Result<uint64_t> got = StakeCappedCapacityBytes(m, p);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace zelk::storage
