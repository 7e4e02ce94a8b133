/*
 * Covers splitting a segment into shards and joining it again. Expected shards come from fixed
 * bytes, from a plain split written out in the test, or from the owned encoder, which then serves
 * as the yardstick for the view encoder. Decoding is always given the original length, since the
 * shards alone do not tell zero fill from data. Both encoders that reuse buffers are run over
 * several segments with one output object, so bytes left from an earlier segment would show.
 */
#include "erasure/segment.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/core/hex.h"

namespace zelk::erasure {
namespace {

core::Bytes Digits() { return {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}; }

TEST(SegmentTest, TheTenDigitsSplitIntoThreeByteShards) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  auto shards = EncodeSegment(*code, Digits());
  ASSERT_TRUE(shards.has_value());
  ASSERT_EQ(shards->size(), 6u);
  // Ten bytes over four shards give ceil(10 / 4) = 3 bytes each; the fourth holds only '9' and two
  // zero bytes.
  const std::vector<std::string> want = {"303132", "333435", "363738", "390000", "ccc21d",
                                         "e76b98"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(core::HexEncode((*shards)[i]), want[i]) << i;
}

TEST(SegmentTest, DecodesFromAnyFourShardsAndRefusesFewer) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  const std::vector<core::Bytes> whole = *EncodeSegment(*code, Digits());
  struct Case {
    std::string name;
    std::vector<int> present;
    bool ok;
  };
  // The first two cases lack two data shards each and need both parity shards; "data only" needs
  // no rebuild; "three" is one short of the four required.
  for (const Case& c : {Case{"2 3 4 5", {2, 3, 4, 5}, true}, Case{"0 2 4 5", {0, 2, 4, 5}, true},
                        Case{"data only", {0, 1, 2, 3}, true}, Case{"three", {1, 4, 5}, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<core::Bytes> shards(6);
    for (int i : c.present) shards[i] = whole[i];
    auto segment = DecodeSegment(*code, shards, 10);
    ASSERT_EQ(segment.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*segment, Digits());
    }
  }
}

TEST(SegmentTest, FiveEntriesAreRefusedAndCorruptParityIsNotRead) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  std::vector<core::Bytes> shards = *EncodeSegment(*code, Digits());
  std::vector<core::Bytes> five(shards.begin(), shards.end() - 1);
  EXPECT_FALSE(DecodeSegment(*code, five, 10).has_value());

  // All four data entries are present, so DecodeSegment joins them without calling the code's
  // Reconstruct: neither the wrong parity nor the absent one affects the result.
  shards[4] = {0xff, 0xff, 0xff};
  shards[5].clear();
  auto segment = DecodeSegment(*code, shards, 10);
  ASSERT_TRUE(segment.has_value());
  EXPECT_EQ(*segment, Digits());
}

TEST(SegmentTest, RoundTripsSegmentsOfAwkwardLengths) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  std::mt19937 rng(1);
  // Lengths of 1 and 3 leave whole data shards of zero fill, 4 divides evenly, and 5 gives
  // two-byte shards holding 2, 2, 1 and 0 bytes of data.
  for (size_t length : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{4097}, size_t{65537}}) {
    SCOPED_TRACE(length);
    core::Bytes data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    auto shards = EncodeSegment(*code, data);
    ASSERT_TRUE(shards.has_value());
    EXPECT_EQ((*shards)[0].size(), (length + 3) / 4);
    (*shards)[0].clear();
    (*shards)[3].clear();
    // Data shards 0 and 3 were emptied, so both parity shards are needed, and the last data shard,
    // where the fill lies, is itself rebuilt before the cut to `length`.
    auto back = DecodeSegment(*code, *shards, length);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, data);
  }
  EXPECT_EQ(EncodeSegment(*code, core::Bytes{}).error().Text(), "no shard data");
}

// Segments longer than the encoder's pieces: the shards are the plain split with its zero fill
// and the code's parity of it, also when the buffers of an earlier segment are reused.
TEST(SegmentTest, LongSegmentsAreThePlainSplitAndItsParity) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  std::mt19937 rng(2);
  std::vector<core::Bytes> reused;
  // 399997 bytes make shards of 100000, three 32 KiB pieces and 1696 bytes. The repeat finds
  // buffers of the right size and must overwrite them; 262145 bytes then make shards of 65537, two
  // pieces and a single byte, so the buffers are resized.
  for (size_t length : {size_t{4} * 100'000 - 3, size_t{4} * 100'000 - 3, size_t{262'145}}) {
    SCOPED_TRACE(length);
    core::Bytes data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    const size_t each = (length + 3) / 4;
    std::vector<core::Bytes> want(6);
    for (size_t i = 0; i < 4; ++i) {
      const size_t begin = std::min(length, i * each);
      want[i].assign(data.begin() + begin, data.begin() + std::min(length, begin + each));
      want[i].resize(each, 0);
    }
    // Encodes whole shards in one call, as the yardstick for the parity that EncodeSegmentInto
    // builds piece by piece.
    ASSERT_TRUE(code->Encode(want).has_value());
    ASSERT_TRUE(EncodeSegmentInto(*code, data, reused).has_value());
    EXPECT_EQ(reused, want);
  }
}

// The view encoder gives the owned encoder's bytes for every way a segment can end: on a shard
// boundary, inside the last data shard, or so short that whole data shards are zero fill. A
// data shard wholly inside the segment is the segment's own memory; one object serves segment
// after segment of different lengths.
TEST(SegmentTest, ViewsMatchOwnedShardsAndPointIntoTheSegment) {
  auto code = Code::New(4, 2);
  ASSERT_TRUE(code.has_value());
  std::mt19937 rng(3);
  SegmentShards views;
  // With 9 bytes, shards are 3 long and the fourth is all fill; with 12, each data shard is a
  // view; with 13, shards are 4 long and the last holds one byte. The short lengths after the long
  // ones make the owned buffers shrink.
  for (size_t length : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{9},
                        size_t{10}, size_t{12}, size_t{13}, size_t{4} * 65536,
                        size_t{4} * 65536 + 1, size_t{1000}, size_t{7}}) {
    SCOPED_TRACE(length);
    core::Bytes data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    const std::vector<core::Bytes> want = *EncodeSegment(*code, data);
    ASSERT_TRUE(EncodeSegmentShards(*code, data, views).has_value());
    ASSERT_EQ(views.Count(), 6u);
    EXPECT_EQ(views.ShardLength(), want[0].size());
    const size_t each = want[0].size();
    for (size_t i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      std::span<const uint8_t> shard = views.Shard(i);
      EXPECT_EQ(core::Bytes(shard.begin(), shard.end()), want[i]);
      // Parity is never a view of the segment. For 5 bytes and shards of 2, shard 1 ends at 4 and
      // is inside, while shard 2 would end at 6 and is a copy.
      const bool inside = i < 4 && (i + 1) * each <= length;
      // Compares two truth values, so it also fails when a shard that should be a copy points into
      // the segment.
      EXPECT_EQ(shard.data() == data.data() + i * each, inside);
    }
  }
  // An empty segment would have a shard length of 0, by which the encoder divides to count the
  // whole shards, so it is refused first.
  EXPECT_EQ(EncodeSegmentShards(*code, core::Bytes{}, views).error().Text(), "no shard data");
}

}  // namespace
}  // namespace zelk::erasure
