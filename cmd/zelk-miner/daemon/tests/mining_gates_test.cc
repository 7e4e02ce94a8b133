/*
 * Checks the arithmetic and the messages that decide whether the miner may start and with what
 * stake, capacity and free-disk floor. The chain parameters feed all of it: an empty or unusable
 * value falls back to a built-in one, namely 500 OST of stake, 300 GB of capacity and 1 GB per
 * OST. Amounts of stake are big integers in wei, compared as decimal text, and capacities are
 * bytes in uint64_t. Expected notes and errors are exact strings.
 */
#include "cmd/zelk-miner/daemon/mining_gates.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zelk::miner {
namespace {

// One OST in wei, 10^18.
const core::BigInt kOST("1000000000000000000");

TEST(MiningGatesTest, Table) {
  struct Case {
    std::string name;
    // In order: the stake in wei, the declared capacity (0 leaves it to the disk and the stake),
    // the free-disk floor (-1 takes the chain minimum, 0 turns it off) and the free bytes.
    GateInputs in;
    // In order: the minimum stake as decimal wei, the minimum capacity in bytes and the bytes
    // covered by one OST. An empty text or a 0 selects the built-in value.
    ChainMiningParams params;
    std::string want_error;  // empty: success
    // Kept as text because 500 OST is 5 * 10^20 wei, more than a uint64_t can hold.
    std::string want_stake;
    // An undeclared capacity is the smaller of the free disk and the stake's cover: 500 OST cover
    // 500 GB, so 900 GB free gives 500 GB and 400 GB free gives 400 GB. The cover follows the
    // raised stake, as the 100 OST case shows by reaching 400 GB. A declared capacity is cut to
    // the free disk but not to the cover: 450 GB stays although 500 OST at 0.5 GB each cover 250
    // GB.
    uint64_t want_capacity = 0;
    // A floor between 0 and the chain minimum is raised to that minimum, so 100 GB becomes 300 GB
    // with a note.
    uint64_t want_floor = 0;
    std::vector<std::string> want_notes;
  } cases[] = {
      {"defaults with 400 GB free", {500 * kOST, 0, -1, 400'000'000'000}, {}, "",
       "500000000000000000000", 400'000'000'000, 300'000'000'000, {}},
      {"defaults with 250 GB free", {500 * kOST, 0, -1, 250'000'000'000}, {},
       "insufficient free disk: 250000000000 bytes free, 300000000000 required to start mining",
       "", 0, 0, {}},
      {"floor disabled with 250 GB free", {500 * kOST, 0, 0, 250'000'000'000}, {}, "",
       "500000000000000000000", 250'000'000'000, 0, {}},
      {"floor disabled, stake covers less than the free disk", {500 * kOST, 0, 0, 900'000'000'000},
       {}, "", "500000000000000000000", 500'000'000'000, 0, {}},
      {"floor below the chain minimum", {500 * kOST, 0, 100'000'000'000, 400'000'000'000}, {}, "",
       "500000000000000000000", 400'000'000'000, 300'000'000'000,
       {"free-disk floor 100000000000 raised to the chain minimum 300000000000"}},
      {"capacity above the free disk", {500 * kOST, 1'000'000'000'000, -1, 400'000'000'000}, {}, "",
       "500000000000000000000", 400'000'000'000, 300'000'000'000,
       {"declared capacity 1000000000000 bytes exceeds the 400000000000 bytes free on the "
        "volume; clamped to the free disk"}},
      {"stake below the chain floor", {100 * kOST, 0, -1, 400'000'000'000}, {}, "",
       "500000000000000000000", 400'000'000'000, 300'000'000'000,
       {"stake raised to the chain floor of 500000000000000000000 wei"}},
      {"capacity beyond the stake's cover",
       {500 * kOST, 450'000'000'000, -1, 2'000'000'000'000}, {"", 0, 500'000'000}, "",
       "500000000000000000000", 450'000'000'000, 300'000'000'000,
       {"declared capacity 450000000000 exceeds what the stake covers (250000000000); the excess "
        "earns nothing"}},
      {"capacity below the chain minimum", {500 * kOST, 200'000'000'000, -1, 400'000'000'000}, {},
       "declared capacity 200000000000 bytes below the chain minimum 300000000000", "", 0, 0, {}},
      {"chain minimum from the parameters",
       {500 * kOST, 0, -1, 150'000'000'000}, {"", 100'000'000'000, 0}, "",
       "500000000000000000000", 150'000'000'000, 100'000'000'000, {}},
      {"chain floor \"0\" keeps the built-in stake", {kOST, 0, -1, 400'000'000'000},
       {"0", 0, 0}, "", "500000000000000000000", 400'000'000'000, 300'000'000'000,
       {"stake raised to the chain floor of 500000000000000000000 wei"}},
      {"chain floor \"abc\" keeps the built-in stake", {kOST, 0, -1, 400'000'000'000},
       {"abc", 0, 0}, "", "500000000000000000000", 400'000'000'000, 300'000'000'000,
       {"stake raised to the chain floor of 500000000000000000000 wei"}},
      {"chain floor from the parameters", {kOST, 0, -1, 400'000'000'000},
       {"700000000000000000000", 0, 0}, "", "700000000000000000000", 400'000'000'000,
       300'000'000'000, {"stake raised to the chain floor of 700000000000000000000 wei"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ApplyStartupGates(c.in, c.params);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.has_value());
      // A refused start yields just the error, so the case's remaining expectations are not looked
      // at.
      EXPECT_EQ(got.error().Text(), c.want_error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(core::ToDecimal(got->stake), c.want_stake);
    EXPECT_EQ(got->capacity, c.want_capacity);
    EXPECT_EQ(got->free_disk_floor, c.want_floor);
    // Compares the whole list, so an unexpected extra note fails the case too.
    EXPECT_EQ(got->notes, c.want_notes);
  }
}

TEST(MiningGatesTest, CapacityForStake) {
  const core::BigInt huge("1000000000000000000000000000000000000000000000000000000000000");
  // A product too large for uint64_t stops at the maximum; it does not wrap round to a small
  // capacity.
  EXPECT_EQ(CapacityForStake(&huge, 1'000'000'000), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(CapacityForStake(nullptr, 1'000'000'000), 0u);
  const core::BigInt half = kOST / 2, neg = -kOST, five = 5 * kOST;
  // Whole OST are counted before multiplying, so half an OST covers 0 bytes, not 500,000,000.
  EXPECT_EQ(CapacityForStake(&half, 1'000'000'000), 0u);
  EXPECT_EQ(CapacityForStake(&neg, 1'000'000'000), 0u);
  EXPECT_EQ(CapacityForStake(&five, 0), 0u);
  // 5 OST at 7 bytes each.
  EXPECT_EQ(CapacityForStake(&five, 7), 35u);
}

TEST(MiningGatesTest, DecodeMiningParams) {
  // The unknown member "other" is passed over, whatever its type.
  auto p = DecodeMiningParams(
      R"({"min_miner_stake":"600","min_miner_capacity_bytes":5,"reward_capacity_bytes_per_ost":7,"other":[1]})");
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(p->MinMinerStake, "600");
  EXPECT_EQ(p->MinMinerCapacityBytes, 5u);
  EXPECT_EQ(p->RewardCapacityBytesPerOst, 7u);
  // The chain's text is already in wei, so "600" means 600 wei and not 600 OST.
  EXPECT_EQ(core::ToDecimal(p->MinStakeWei()), "600");

  // A quoted number is refused for a numeric field, and the message has the wording of Go's JSON
  // decoder.
  auto text_number = DecodeMiningParams(R"({"min_miner_capacity_bytes":"5"})");
  ASSERT_FALSE(text_number.has_value());
  EXPECT_EQ(text_number.error().Text(),
            "json: cannot unmarshal string into Go struct field "
            "main.chainMiningParams.min_miner_capacity_bytes of type uint64");
  EXPECT_FALSE(DecodeMiningParams("[]").has_value());
  EXPECT_FALSE(DecodeMiningParams("{").has_value());
  // An empty object is valid; the fallbacks come from the accessors.
  auto empty = DecodeMiningParams("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->MinCapacityBytes(), 300'000'000'000u);
  EXPECT_EQ(empty->CapacityPerOst(), 1'000'000'000u);
  EXPECT_EQ(core::ToDecimal(empty->MinStakeWei()), "500000000000000000000");
}

TEST(MiningGatesTest, CapacityBounds) {
  ChainMiningParams p;
  p.MinMinerCapacityBytes = 123;
  // The floor is the chain's minimum, and the ceiling is the stake's cover: 500 OST at the
  // built-in 1 GB each. A third argument of -1 leaves max to the fourth; 0 or more wins over it,
  // so 0 gives 0 even beside 777.
  auto b = ComputeCapacityBounds(p, 500 * kOST, -1, 0);
  EXPECT_EQ(b.floor, 123u);
  EXPECT_EQ(b.ceiling, 500'000'000'000u);
  EXPECT_EQ(b.max, 0u);
  EXPECT_EQ(ComputeCapacityBounds(p, 500 * kOST, -1, 777).max, 777u);
  EXPECT_EQ(ComputeCapacityBounds(p, 500 * kOST, 999, 777).max, 999u);
  EXPECT_EQ(ComputeCapacityBounds(p, 500 * kOST, 0, 777).max, 0u);
}

TEST(MiningGatesTest, DiskReserve) {
  struct Case {
    // With -1 the reserve is a tenth of the capacity, held between 1 GiB and 20 GiB: 100 GB gives
    // 10 GB, 5 GB is lifted to 1 GiB and 500 GB is cut to 20 GiB. Capacity 0 reserves nothing,
    // despite the lower bound. Flags from 0 up are taken as they are, even above the capacity.
    int64_t flag;
    uint64_t capacity, want;
  } cases[] = {
      {-1, 5'000'000'000, 1'073'741'824},
      {-1, 500'000'000'000, 21'474'836'480},
      {-1, 100'000'000'000, 10'000'000'000},
      {-1, 0, 0},
      {0, 500'000'000'000, 0},
      {1, 500'000'000'000, 1},
      {7'000'000'000, 5, 7'000'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flag) + " " + std::to_string(c.capacity));
    EXPECT_EQ(DiskReserve(c.flag, c.capacity), c.want);
  }
}

}  // namespace
}  // namespace zelk::miner
