// The shards a page hands over in pieces: in order from 0, bounded in size, count and time,
// taken once, and written as their text from any offset.
#include "clients/desktop/src/uploads/held_shards.h"

#include <gtest/gtest.h>

#include "clients/desktop/src/uploads/direct_upload.h"
#include "platform/core/base64.h"

namespace zelk::desktop::uploads {
namespace {

using Clock = HeldShards::Clock;

// The text of the shard taken out under `id`, if one was held.
std::optional<std::string> TakenText(HeldShards& held, const std::string& id) {
  std::optional<HeldShard> shard = held.Take(id);
  if (!shard) return std::nullopt;
  return shard->Text();
}

// Bytes that differ from one position to the next.
core::Bytes Pattern(size_t size) {
  core::Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 131 + i / 7);
  return b;
}

// Written from any offset, in any room, the text is the whole bytes' base64, however the
// pieces split them.
TEST(HeldShardsTest, TheTextIsWrittenFromAnyOffsetWhateverThePieces) {
  const std::vector<size_t> splits[] = {
      {1}, {2}, {3}, {4}, {3, 1}, {3, 2}, {6, 3, 5}, {3 * 256 * 1024, 3 * 256 * 1024, 1000},
      {300'000, 60'001}, {2'100'000, 2'100'000, 7},
  };
  for (const auto& sizes : splits) {
    size_t total = 0;
    for (size_t n : sizes) total += n;
    SCOPED_TRACE(std::to_string(sizes.size()) + " pieces, " + std::to_string(total) + " bytes");
    const core::Bytes bytes = Pattern(total);
    const std::string want = core::Base64Encode(bytes);
    HeldShard shard;
    size_t at = 0;
    for (size_t n : sizes) {
      shard.Append(core::ByteView(bytes.data() + at, n));
      at += n;
    }
    ASSERT_EQ(shard.TextSize(), want.size());
    EXPECT_EQ(shard.Text(), want);
    const uint64_t offsets[] = {0, 1, 2, 3, 5, want.size() / 2 + 1, want.size() - 1, want.size()};
    for (uint64_t offset : offsets) {
      if (offset > want.size()) continue;
      for (size_t room : {size_t{1}, size_t{3}, size_t{7}, size_t{65536}, size_t{200'000}}) {
        std::string got(room, '\0');
        const size_t n = shard.WriteText(offset, std::span<char>(got.data(), got.size()));
        ASSERT_EQ(n, std::min<size_t>(room, want.size() - offset)) << offset << " " << room;
        EXPECT_EQ(got.substr(0, n), want.substr(offset, n)) << offset << " " << room;
      }
    }
  }
}

TEST(HeldShardsTest, PiecesInOrderMakeTheTextThatIsTakenOnce) {
  HeldShards held;
  EXPECT_EQ(held.AddText("r", 0, "AAAA").value(), 4u);
  EXPECT_EQ(held.AddText("r", 4, "BBBB").value(), 8u);
  EXPECT_EQ(held.AddText("other", 0, "CA==").value(), 4u);
  EXPECT_EQ(TakenText(held, "r"), "AAAABBBB");
  EXPECT_EQ(TakenText(held, "r"), std::nullopt);
  // A piece at 0 begins the shard again.
  EXPECT_EQ(held.AddText("other", 0, "DA==").value(), 4u);
  EXPECT_EQ(TakenText(held, "other"), "DA==");
  EXPECT_EQ(held.Count(), 0u);
}

TEST(HeldShardsTest, AWrongPieceIsRefusedAndDropsTheText) {
  struct Case {
    const char* name;
    const char* first;  // the text held before
    uint64_t offset;
    size_t bytes;  // of the piece that follows
    const char* error;
  } cases[] = {
      {"a piece past the end", "AAAA", 6, 3, "piece at 6, expected 4"},
      {"a piece over what is held", "AAAA", 2, 3, "piece at 2, expected 4"},
      {"a piece after the last, which ended inside a group", "AA==", 4, 3,
       "piece at 4 after the shard's last"},
      {"past the largest shard", "AAAA", 4, kMaxShardBase64 / 4 * 3 - 2, "shard too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldShards held;
    ASSERT_TRUE(held.AddText("r", 0, c.first).has_value());
    auto refused = held.Add("r", c.offset, core::Bytes(c.bytes, 0));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), c.error);
    EXPECT_EQ(held.Take("r"), std::nullopt);
  }
  HeldShards held;
  auto unknown = held.AddText("never", 4, "AAAA");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), "piece at 4, expected 0");
  // A text piece that is not base64 drops what was held.
  ASSERT_TRUE(held.AddText("r", 0, "AAAA").has_value());
  for (const char* text : {"AAA", "A=AA", "AA*A"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(held.AddText("r", 0, "AAAA").has_value());
    auto refused = held.AddText("r", 4, text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), "piece is not base64");
    EXPECT_EQ(held.Take("r"), std::nullopt);
  }
}

TEST(HeldShardsTest, TheTableStaysBoundedInCountAndTime) {
  HeldShards held;
  const Clock::time_point t0 = Clock::now();
  for (size_t i = 0; i < kMaxHeldShards; ++i) {
    ASSERT_TRUE(held.AddText("r" + std::to_string(i), 0, "AAAA", t0).has_value());
  }
  auto over = held.AddText("one more", 0, "AAAA", t0);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Text(), "too many shards held");
  // A text already held goes on.
  EXPECT_TRUE(held.AddText("r0", 4, "BBBB", t0).has_value());
  held.Drop("r1");
  EXPECT_TRUE(held.AddText("one more", 0, "AAAA", t0).has_value());
  // Texts nobody added to for the idle time go when the next piece comes.
  const Clock::time_point later = t0 + kHeldShardIdle + std::chrono::seconds(1);
  EXPECT_TRUE(held.AddText("fresh", 0, "AAAA", later).has_value());
  EXPECT_EQ(held.Count(), 1u);
  EXPECT_EQ(held.Take("r0"), std::nullopt);
  EXPECT_EQ(TakenText(held, "fresh"), "AAAA");
}

}  // namespace
}  // namespace zelk::desktop::uploads
