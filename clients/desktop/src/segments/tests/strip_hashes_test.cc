// A segment's shard hashes strip by strip are the hashes of its whole shards, for every way its
// length meets the strips, the leaves and the zero fill, and those of the segment vectors the web
// interface's planning is checked against (testing/vectors/desktop_segments.json); a failed read
// ends the hashing.
#include "clients/desktop/src/segments/strip_hashes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "erasure/code.h"
#include "erasure/segment.h"
#include "platform/core/hex.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::desktop::segments {
namespace {

std::vector<uint8_t> Content(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  return out;
}

// The shards made whole, then hashed.
ShardHashes WholeShardHashes(std::span<const uint8_t> segment) {
  const erasure::Code code = *erasure::Code::New(core::kDataShards, core::kParityShards);
  const std::vector<core::Bytes> shards = *erasure::EncodeSegment(code, segment);
  ShardHashes out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = storage::ShardHash(shards.at(i));
  return out;
}

SegmentRead ReadOf(std::span<const uint8_t> segment, std::vector<std::pair<uint64_t, size_t>>* asked = nullptr) {
  return [segment, asked](uint64_t at, std::span<uint8_t> into) -> core::Status {
    if (at + into.size() > segment.size()) return core::Fail("read past the segment");
    if (asked) asked->emplace_back(at, into.size());
    std::memcpy(into.data(), segment.data() + at, into.size());
    return {};
  };
}

TEST(StripHashesTest, TheHashesAreThoseOfTheWholeShardsForEveryLength) {
  constexpr uint64_t kStrip = 256 << 10;
  const uint64_t lengths[] = {1, 3, 4096, 4 * 4096 + 1, 4 * kStrip - 3, 4 * kStrip,
                              4 * kStrip + 1, 4 * (kStrip + 4096) + 2, 12 * kStrip + 4095,
                              16 << 20};
  StripScratch scratch;  // kept from one segment to the next
  for (uint64_t length : lengths) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> segment = Content(length);
    auto hashes = SegmentShardHashes(length, ReadOf(segment), scratch);
    ASSERT_TRUE(hashes) << hashes.error().Text();
    EXPECT_EQ(*hashes, WholeShardHashes(segment));
  }
}

// The page plans a segment by the same vectors (ui/src/uploads/segmentVectors.test.ts).
TEST(StripHashesTest, TheSegmentVectorsHaveTheirShardHashes) {
  std::ifstream in(ZELK_SEGMENT_VECTORS);
  ASSERT_TRUE(in) << ZELK_SEGMENT_VECTORS;
  const nlohmann::json vectors = nlohmann::json::parse(in);
  ASSERT_FALSE(vectors.at("segments").empty());
  StripScratch scratch;
  for (const nlohmann::json& e : vectors.at("segments")) {
    SCOPED_TRACE(e.at("name").get<std::string>());
    std::vector<uint8_t> segment;
    if (e.contains("segment")) {
      segment = core::HexDecode(e.at("segment").get<std::string>()).value();
    } else {
      segment.resize(e.at("pattern_length").get<size_t>());
      for (size_t i = 0; i < segment.size(); ++i) segment[i] = static_cast<uint8_t>((i * 31 + i / 4096) % 251);
    }
    auto hashes = SegmentShardHashes(segment.size(), ReadOf(segment), scratch);
    ASSERT_TRUE(hashes) << hashes.error().Text();
    std::vector<std::string> texts;
    for (const storage::Hash& h : *hashes) texts.push_back(core::HexEncode(core::ByteView(h.data(), h.size())));
    EXPECT_EQ(nlohmann::json(texts), e.at("shard_hashes"));
  }
}

TEST(StripHashesTest, AReadsErrorEndsTheHashingAndNoSegmentIsNoShardData) {
  StripScratch scratch;
  int calls = 0;
  auto failed = SegmentShardHashes(
      4 << 20,
      [&](uint64_t, std::span<uint8_t>) -> core::Status {
        ++calls;
        return core::Fail("read upload source: Input/output error");
      },
      scratch);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "read upload source: Input/output error");
  EXPECT_EQ(calls, 1);
  auto empty = SegmentShardHashes(0, ReadOf({}), scratch);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "no shard data");
}

// The segment is asked for a strip of each data shard at a time, never more.
TEST(StripHashesTest, EachReadIsAStripOfOneDataShard) {
  const std::vector<uint8_t> segment = Content(16 << 20);
  std::vector<std::pair<uint64_t, size_t>> asked;
  StripScratch scratch;
  ASSERT_TRUE(SegmentShardHashes(segment.size(), ReadOf(segment, &asked), scratch));
  size_t total = 0;
  for (const auto& [at, n] : asked) {
    EXPECT_LE(n, size_t{256} << 10);
    total += n;
  }
  EXPECT_EQ(total, segment.size());
  EXPECT_LE(scratch.strips.size(), size_t{6} * (256 << 10));
}

}  // namespace
}  // namespace zelk::desktop::segments
