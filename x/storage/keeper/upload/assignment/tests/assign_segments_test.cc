#include "x/storage/keeper/upload/assignment/assign_segments.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "x/storage/keeper/upload/assignment/assignment_errors.h"
#include "x/storage/keeper/upload/assignment/assignment_rotation.h"

namespace zelk::storage::keeper {
namespace {

Hash Id(uint8_t fill) {
  Hash h{};
  h.fill(fill);
  return h;
}

std::map<uint32_t, int> ShardCounts(const SegmentAssignment& seg) {
  std::map<uint32_t, int> counts;
  for (uint32_t id : seg.miner_ids) ++counts[id];
  return counts;
}

// Offsets computed with Python's hashlib over the same 34 bytes (intent id 0x11 x 32, segment
// index big-endian), first 8 digest bytes big-endian modulo the count.
TEST(AssignmentRotationTest, MatchesIndependentDigest) {
  struct Case {
    uint16_t segment;
    uint64_t count;
    uint64_t offset;
  };
  const Case cases[] = {{0, 7, 6}, {5, 7, 5}, {1, 3, 1}, {149, 200, 87}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    EXPECT_EQ(AssignmentRotation(c.segment, c.count, Id(0x11)), c.offset);
  }
  EXPECT_EQ(AssignmentRotation(3, 1, Id(0x11)), 0u);
  EXPECT_EQ(AssignmentRotation(3, 0, Id(0x11)), 0u);
}

TEST(AssignSegmentsTest, TiersByRoomOfTheCandidates) {
  const uint32_t size = 4000;  // shard size 1000
  struct Case {
    const char* name;
    std::vector<AssignmentCandidate> candidates;
    uint8_t required;
    uint8_t max_per_miner;
  };
  const Case cases[] = {
      {"three with room for two", {{1, 2000}, {2, 2000}, {3, 2000}}, 3, 2},
      {"five with room for two", {{1, 2000}, {2, 9000}, {3, 2000}, {4, 2500}, {7, 2000}}, 3, 2},
      {"two with room for three", {{1, 3000}, {2, 3000}}, 2, 3},
      {"two of three can take two", {{1, 3000}, {2, 3000}, {3, 1999}}, 2, 3},
      {"one with room for six", {{9, 6000}}, 1, 6},
      {"one of three can take six", {{1, 6000}, {2, 2999}, {3, 1000}}, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = AssignSegmentsOver(c.candidates, Id(0x42), std::vector<uint32_t>{size});
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->segments.size(), 1u);
    const SegmentAssignment& seg = got->segments[0];
    EXPECT_EQ(seg.required, c.required);
    EXPECT_EQ(seg.max_per_miner, c.max_per_miner);
    auto counts = ShardCounts(seg);
    EXPECT_EQ(counts.size(), c.required);
    std::map<uint32_t, uint64_t> free;
    for (const auto& cand : c.candidates) free[cand.miner_id] = cand.free;
    for (const auto& [id, n] : counts) {
      EXPECT_EQ(n, c.max_per_miner) << "miner " << id;
      EXPECT_GE(free[id], uint64_t(n) * 1000) << "miner " << id;
      EXPECT_EQ(got->reservations.at(id), uint64_t(n) * 1000);
    }
    EXPECT_EQ(got->reservations.size(), counts.size());
    // Shard s goes to choice s mod n: the shards that share a miner are s and s + n.
    for (size_t s = 0; s + c.required < 6; ++s) {
      EXPECT_EQ(seg.miner_ids[s], seg.miner_ids[s + c.required]) << "shard " << s;
    }
  }
}

TEST(AssignSegmentsTest, WindowStartsAtTheRotationOffset) {
  std::vector<AssignmentCandidate> candidates;
  for (uint32_t id = 1; id <= 7; ++id) candidates.push_back({id * 10, 1'000'000});
  auto got = AssignSegmentsOver(candidates, Id(0x11), std::vector<uint32_t>(6, 4000));
  ASSERT_TRUE(got) << got.error().Text();
  for (uint16_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    uint64_t offset = AssignmentRotation(i, 7, Id(0x11));
    for (size_t s = 0; s < 6; ++s) {
      EXPECT_EQ(got->segments[i].miner_ids[s], candidates[(offset + s % 3) % 7].miner_id);
    }
  }
  // Segments 0 and 5 of this id start at different places (offsets 6 and 5).
  EXPECT_NE(got->segments[0].miner_ids[0], got->segments[5].miner_ids[0]);
}

TEST(AssignSegmentsTest, LaterSegmentsSeeTheSpaceAlreadyPromised) {
  // Room for exactly two shards each: the first segment takes it all.
  std::vector<AssignmentCandidate> tight = {{1, 2000}, {2, 2000}, {3, 2000}};
  auto one = AssignSegmentsOver(tight, Id(1), std::vector<uint32_t>{4000});
  ASSERT_TRUE(one);
  auto two = AssignSegmentsOver(tight, Id(1), std::vector<uint32_t>{4000, 4000});
  ASSERT_FALSE(two);
  EXPECT_TRUE(two.error().Is(ErrNoFeasibleMinerSet()));

  // Room for four shards each: two segments in the three-miner tier, four shards per miner.
  std::vector<AssignmentCandidate> roomy = {{1, 4000}, {2, 4000}, {3, 4000}};
  auto both = AssignSegmentsOver(roomy, Id(1), std::vector<uint32_t>{4000, 4000});
  ASSERT_TRUE(both) << both.error().Text();
  for (uint32_t id = 1; id <= 3; ++id) EXPECT_EQ(both->reservations.at(id), 4000u);
  // A third segment no longer fits three miners with two shards each, nor fewer.
  auto three = AssignSegmentsOver(roomy, Id(1), std::vector<uint32_t>{4000, 4000, 4000});
  EXPECT_FALSE(three);
}

TEST(AssignSegmentsTest, ReservationsSumShardsTimesSizeOverSegments) {
  std::vector<AssignmentCandidate> one = {{5, 1'000'000}};
  // Shard sizes: 1 (sizes 1..4 round up), 2, 250.
  auto got = AssignSegmentsOver(one, Id(3), std::vector<uint32_t>{1, 4, 5, 1000});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(AssignmentShardSize(1), 1u);
  EXPECT_EQ(AssignmentShardSize(4), 1u);
  EXPECT_EQ(AssignmentShardSize(5), 2u);
  EXPECT_EQ(got->reservations.at(5), 6u * (1 + 1 + 2 + 250));
}

TEST(AssignSegmentsTest, Refusals) {
  auto none = AssignSegmentsOver({}, Id(1), std::vector<uint32_t>{10});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "storage assignment has no feasible miner set");

  auto empty = AssignSegmentsOver({{1, 100}}, Id(1), std::vector<uint32_t>{8, 0});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "storage assignment has no feasible miner set: segment 1 is empty");
  EXPECT_TRUE(empty.error().Is(ErrNoFeasibleMinerSet()));

  // Five bytes of room, six shards of one byte needed.
  auto small = AssignSegmentsOver({{1, 5}}, Id(1), std::vector<uint32_t>{4});
  ASSERT_FALSE(small);
  EXPECT_TRUE(small.error().Is(ErrNoFeasibleMinerSet()));
}

TEST(AssignSegmentsTest, SameInputsSameChoice) {
  std::vector<AssignmentCandidate> c;
  for (uint32_t id = 1; id <= 20; ++id) c.push_back({id, 50'000});
  auto a = AssignSegmentsOver(c, Id(9), std::vector<uint32_t>(10, 16'000));
  auto b = AssignSegmentsOver(c, Id(9), std::vector<uint32_t>(10, 16'000));
  ASSERT_TRUE(a && b);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(a->segments[i].miner_ids, b->segments[i].miner_ids);
  EXPECT_EQ(a->reservations, b->reservations);
}

}  // namespace
}  // namespace zelk::storage::keeper
