/*
 * Checks the two byte forms of a segment record: a pinned form of 255 bytes that carries six shard
 * hashes, and a short form of 63 bytes that leaves them out. The bytes hold no mark of their form,
 * so encode and decode must be given the same flag. RandomSegment feeds the refusal and round-trip
 * tests from a seeded Rand, so its draw order decides the values.
 */
#include "x/storage/types/records/state_segment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Rand;

// An unpinned segment keeps zero hashes, because the short form loses them and the decoded copy
// would otherwise differ from its source.
SegmentState RandomSegment(Rand& r, bool pinned) {
  SegmentState s;
  s.Size = r.Int<uint32_t>();
  s.Root = r.Array<32>();
  if (pinned) {
    for (Hash& h : s.ShardHashes) h = r.Array<32>();
  }
  for (uint32_t& id : s.MinerIDs) id = r.Int<uint32_t>();
  s.RequiredDistinct = r.Int<uint8_t>();
  s.MaxShardsPerMiner = r.Int<uint8_t>();
  s.DiversitySatisfied = r.Bool();
  return s;
}

TEST(SegmentStateRecordTest, FormsHaveTheirWidthsAndOffsets) {
  SegmentState s;
  s.Size = 0x01020304;
  s.ShardHashes[5].fill(0xCC);
  s.MinerIDs[0] = 0x0A0B0C0D;
  s.RequiredDistinct = 4;
  s.MaxShardsPerMiner = 2;
  s.DiversitySatisfied = true;
  const core::Bytes pinned = EncodeSegmentState(true, s);
  ASSERT_EQ(pinned.size(), 255u);
  EXPECT_EQ(pinned[0], 0x01);
  // Size takes 4 bytes and Root 32, so the hashes start at 36 and the sixth at 196. They end at
  // 228, and the six 4-byte miner ids end at 252.
  EXPECT_EQ(pinned[36 + 5 * 32], 0xCC);
  EXPECT_EQ(pinned[228], 0x0A);
  EXPECT_EQ(pinned[252], 4);
  EXPECT_EQ(pinned[253], 2);
  EXPECT_EQ(pinned[254], 1);
  const core::Bytes short_form = EncodeSegmentState(false, s);
  ASSERT_EQ(short_form.size(), 63u);
  // Without the 192 hash bytes, the fields after Root move down: 228 becomes 36 and 254 becomes
  // 62.
  EXPECT_EQ(short_form[36], 0x0A);
  EXPECT_EQ(short_form[60], 4);
  EXPECT_EQ(short_form[62], 1);
  // The short form drops the shard hashes.
  auto back = DecodeSegmentState(short_form, false);
  ASSERT_TRUE(back.has_value()) << ErrText(back);
  EXPECT_EQ(back->ShardHashes, (std::array<Hash, 6>{}));
  EXPECT_EQ(back->MinerIDs, s.MinerIDs);
}

TEST(SegmentStateRecordTest, DecodeRefusals) {
  Rand r(104);
  // Zero shard hashes, so that the pinned value read in the short form finds a valid flag byte
  // at offset 62 and fails on its leftover bytes.
  const core::Bytes pinned = EncodeSegmentState(true, RandomSegment(r, false));
  const core::Bytes short_form = EncodeSegmentState(false, RandomSegment(r, false));
  // Works on a copy, so the shared values stay intact for other rows. The flag is the last byte in
  // both forms.
  auto last_byte = [](core::Bytes b, uint8_t v) {
    b.back() = v;
    return b;
  };
  struct Case {
    std::string name;
    core::Bytes value;
    bool pinned;
    std::string want_err;
  };
  // Missing and leftover bytes give the same error text, so only the case name tells them apart.
  const std::vector<Case> cases = {
      {"pinned value read as short", pinned, false, "truncated canonical value"},
      {"short value read as pinned", short_form, true, "truncated canonical value"},
      {"pinned plus one",
       [&] {
         core::Bytes b = pinned;
         b.push_back(0);
         return b;
       }(),
       true, "truncated canonical value"},
      {"short minus one", core::Bytes(short_form.begin(), short_form.end() - 1), false,
       "truncated canonical value"},
      {"empty", core::Bytes(), false, "truncated canonical value"},
      {"pinned flag byte 2", last_byte(pinned, 2), true, "canonical boolean must be 0 or 1"},
      {"short flag byte 2", last_byte(short_form, 2), false, "canonical boolean must be 0 or 1"},
      {"short flag byte 0xff", last_byte(short_form, 0xFF), false,
       "canonical boolean must be 0 or 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrText(DecodeSegmentState(c.value, c.pinned)), c.want_err);
  }
}

TEST(SegmentStateRecordTest, RandomSegmentsRoundTripInBothForms) {
  Rand r(1041);
  for (int i = 0; i < 200; ++i) {
    const bool pinned = r.Bool();
    const SegmentState s = RandomSegment(r, pinned);
    auto back = DecodeSegmentState(EncodeSegmentState(pinned, s), pinned);
    ASSERT_TRUE(back.has_value()) << ErrText(back);
    EXPECT_EQ(*back, s);
  }
}

}  // namespace
}  // namespace zelk::storage
