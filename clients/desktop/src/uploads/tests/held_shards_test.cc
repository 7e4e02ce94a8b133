// The shard texts a page hands over in pieces: in order from 0, bounded in size, count and
// time, and taken once.
#include "clients/desktop/src/uploads/held_shards.h"

#include <gtest/gtest.h>

#include "clients/desktop/src/uploads/direct_upload.h"

namespace zelk::desktop::uploads {
namespace {

using Clock = HeldShards::Clock;

TEST(HeldShardsTest, PiecesInOrderMakeTheTextThatIsTakenOnce) {
  HeldShards held;
  EXPECT_EQ(held.Add("r", 0, "AAAA").value(), 4u);
  EXPECT_EQ(held.Add("r", 4, "BBBB").value(), 8u);
  EXPECT_EQ(held.Add("other", 0, "CC").value(), 2u);
  EXPECT_EQ(held.Take("r"), "AAAABBBB");
  EXPECT_EQ(held.Take("r"), std::nullopt);
  // A piece at 0 begins the text again.
  EXPECT_EQ(held.Add("other", 0, "DD").value(), 2u);
  EXPECT_EQ(held.Take("other"), "DD");
  EXPECT_EQ(held.Count(), 0u);
}

TEST(HeldShardsTest, AWrongPieceIsRefusedAndDropsTheText) {
  struct Case {
    const char* name;
    uint64_t offset;
    size_t size;
    const char* error;
  } cases[] = {
      {"a piece past the end", 6, 1, "piece at 6, expected 4"},
      {"a piece over what is held", 2, 1, "piece at 2, expected 4"},
      {"past the largest shard", 4, kMaxShardBase64 - 3, "shard too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldShards held;
    ASSERT_TRUE(held.Add("r", 0, "AAAA").has_value());
    auto refused = held.Add("r", c.offset, std::string(c.size, 'A'));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), c.error);
    EXPECT_EQ(held.Take("r"), std::nullopt);
  }
  HeldShards held;
  auto unknown = held.Add("never", 4, "AAAA");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), "piece at 4, expected 0");
}

TEST(HeldShardsTest, TheTableStaysBoundedInCountAndTime) {
  HeldShards held;
  const Clock::time_point t0 = Clock::now();
  for (size_t i = 0; i < kMaxHeldShards; ++i) {
    ASSERT_TRUE(held.Add("r" + std::to_string(i), 0, "AAAA", t0).has_value());
  }
  auto over = held.Add("one more", 0, "AAAA", t0);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Text(), "too many shards held");
  // A text already held goes on.
  EXPECT_TRUE(held.Add("r0", 4, "BBBB", t0).has_value());
  held.Drop("r1");
  EXPECT_TRUE(held.Add("one more", 0, "AAAA", t0).has_value());
  // Texts nobody added to for the idle time go when the next piece comes.
  const Clock::time_point later = t0 + kHeldShardIdle + std::chrono::seconds(1);
  EXPECT_TRUE(held.Add("fresh", 0, "AAAA", later).has_value());
  EXPECT_EQ(held.Count(), 1u);
  EXPECT_EQ(held.Take("r0"), std::nullopt);
  EXPECT_EQ(held.Take("fresh"), "AAAA");
}

}  // namespace
}  // namespace zelk::desktop::uploads
