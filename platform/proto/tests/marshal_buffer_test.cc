// MarshalTo and MarshalToSizedBuffer against the caller's buffer: enough room is written as
// documented, too little is refused without a byte written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/proto/errors.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

// Marshals one six-byte message into spans of 0, 5, 6 and 9 bytes and checks the returned count,
// the bytes and the 0xee filler around them. MarshalTo must fill the front of the span and
// MarshalToSizedBuffer its end; the two differ only for the larger span, since an exact one leaves
// no choice. Both tests walk kCases, whose sizes depend on what SampleLeaf encodes to.
gentest::Leaf SampleLeaf() {
  gentest::Leaf leaf;
  leaf.Label = "ab";
  leaf.Weight = -1;
  return leaf;  // 0a 02 61 62 10 01: six bytes
}

struct BufferCase {
  std::string name;
  size_t size;
  bool fits;
};

const std::vector<BufferCase> kCases = {
    {"empty", 0, false},
    {"one short", 5, false},
    {"exact", 6, true},
    {"larger", 9, true},
};

TEST(MarshalBufferTest, MarshalToWritesTheFrontOrRefusesAShortBuffer) {
  const gentest::Leaf leaf = SampleLeaf();
  // The sizes and fits flags in kCases assume six bytes, so a change to the sample fails here
  // first.
  ASSERT_EQ(leaf.Size(), 6u);
  for (const BufferCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The message's bytes sit inside a larger block, so a write past the span shows.
    std::vector<uint8_t> block(c.size + 16, 0xee);
    // Eight filler bytes remain on each side of the span.
    const std::span<uint8_t> buf(block.data() + 8, c.size);
    auto n = leaf.MarshalTo(buf);
    if (!c.fits) {
      ASSERT_FALSE(n.has_value());
      EXPECT_TRUE(n.error().Is(kErrBufferTooSmall));
      EXPECT_EQ(n.error().Text(),
                "proto: buffer too small: need 6 bytes, have " + std::to_string(c.size));
      EXPECT_EQ(block, std::vector<uint8_t>(c.size + 16, 0xee));
      continue;
    }
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 6u);
    EXPECT_EQ(core::HexEncode(std::vector<uint8_t>(buf.begin(), buf.begin() + 6)), "0a0261621001");
    // The encoding holds no 0xee itself, so the count is exact: with the 9-byte span the block has
    // 25 bytes and 19 must stay filler.
    EXPECT_EQ(std::count(block.begin(), block.end(), 0xee),
              static_cast<ptrdiff_t>(block.size() - 6));
  }
}

TEST(MarshalBufferTest, MarshalToSizedBufferWritesTheEndOrRefusesAShortBuffer) {
  const gentest::Leaf leaf = SampleLeaf();
  for (const BufferCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> block(c.size + 16, 0xee);
    const std::span<uint8_t> buf(block.data() + 8, c.size);
    auto n = leaf.MarshalToSizedBuffer(buf);
    if (!c.fits) {
      ASSERT_FALSE(n.has_value());
      EXPECT_TRUE(n.error().Is(kErrBufferTooSmall));
      EXPECT_EQ(block, std::vector<uint8_t>(c.size + 16, 0xee));
      continue;
    }
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 6u);
    // In the 9-byte span the message takes offsets 3 to 8.
    EXPECT_EQ(core::HexEncode(std::vector<uint8_t>(buf.end() - 6, buf.end())), "0a0261621001");
    EXPECT_EQ(std::count(block.begin(), block.end(), 0xee),
              static_cast<ptrdiff_t>(block.size() - 6));
  }
}

}  // namespace
}  // namespace zelk::proto
