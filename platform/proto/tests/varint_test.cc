// Varints on the wire: sizes and backward writing at every length boundary, and how each
// integer kind takes a read varint (width cut, sign, zigzag, bool).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/proto/tests/decode_test_util.h"
#include "platform/proto/wire.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

using testing::FromHex;

TEST(VarintTest, SizeAndBackwardWritingAtEachBoundary) {
  struct Case {
    uint64_t value;
    std::string hex;
  };
  // Neighbouring values straddle a change of length: 127 fits one 7-bit group and 128 needs two.
  // The last two rows reach the ten-byte maximum, where the tenth byte holds only bit 63.
  const std::vector<Case> cases = {
      {0, "00"},
      {127, "7f"},
      {128, "8001"},
      {16383, "ff7f"},
      {16384, "808001"},
      {(uint64_t{1} << 35) - 1, "ffffffff7f"},
      {uint64_t{1} << 63, "80808080808080808001"},
      {std::numeric_limits<uint64_t>::max(), "ffffffffffffffffff01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(VarintSize(c.value), c.hex.size() / 2);
    core::Bytes buf(10, 0xee);
    // The writer gets the end of the buffer and returns the first byte it wrote, so the encoding
    // lies between the returned pointer and that end.
    uint8_t* start = WriteVarintBackward(c.value, buf.data() + buf.size());
    EXPECT_EQ(start, buf.data() + buf.size() - c.hex.size() / 2);
    EXPECT_EQ(core::HexEncode(core::Bytes(start, buf.data() + buf.size())), c.hex);
  }
}

TEST(VarintTest, EachKindTakesTheVarintItsWay) {
  // Five groups, least significant first: 5 from the first byte, and 0x10 << 28 = 2^32 from the
  // last.
  const std::string two_pow_32_plus_5 = "8580808010";
  const std::string minus_one = "ffffffffffffffffff01";
  struct Case {
    std::string name;
    std::string hex;
    std::string want;  // the message's text form after decoding
  };
  // Zigzag 3 reads as (3 >> 1) ^ -1 = -2. In the wide zero, 80 00 is a two-byte varint of value 0,
  // so flag stays false and is not shown. In the last row the tenth byte 7f offers seven bits at
  // position 63, of which only the lowest fits.
  const std::vector<Case> cases = {
      {"int32 keeps the low 32 bits", "08" + two_pow_32_plus_5, "i32:5"},
      {"int32 from a ten-byte negative", "08" + minus_one, "i32:-1"},
      {"int32 2^31 reads as its minimum", "088080808008", "i32:-2147483648"},
      {"uint32 keeps the low 32 bits", "18" + two_pow_32_plus_5, "u32:5"},
      {"int64 takes all 64 bits", "10" + minus_one, "i64:-1"},
      {"uint64 takes all 64 bits", "20" + minus_one, "u64:18446744073709551615"},
      {"sint32 unzigzags", "2803", "s32:-2"},
      {"sint64 unzigzags the largest", "30feffffffffffffffff01", "s64:9223372036854775807"},
      {"bool from 2", "3802", "flag:true"},
      {"bool from a wide zero", "388000", ""},
      {"enum keeps an unnamed value", "4007", "color:7"},
      {"enum from a ten-byte negative", "40feffffffffffffffff01", "color:-2"},
      {"bits beyond the 64th are dropped", "20ffffffffffffffffff7f", "u64:18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gentest::Kinds m;
    ASSERT_TRUE(m.Unmarshal(FromHex(c.hex)).has_value());
    std::string text = m.String();
    // Drop what every Kinds shows: its amount and held record.
    const std::string always = "amount:\"0\" held:<>";
    const size_t at = text.find(always);
    ASSERT_NE(at, std::string::npos) << text;
    // Erasing the fixed part of "i32:5 amount:\"0\" held:<>" leaves "i32:5 ", hence the trimming
    // of trailing spaces that follows.
    text.erase(at, always.size());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    EXPECT_EQ(text, c.want);
  }
}

// Negative 32-bit values are sign-extended to 64 bits before encoding, which is why they take the
// full ten bytes.
TEST(VarintTest, NegativeValuesAreWrittenInTenBytes) {
  gentest::Kinds m;
  m.I32 = -1;
  m.Color = static_cast<gentest::Color>(-2);
  const std::string hex = core::HexEncode(m.Marshal().value());
  EXPECT_EQ(hex.substr(0, 22), "08ffffffffffffffffff01");
  // The fields between 1 and 8 are zero and left out, so Color starts right after the 22 hex
  // digits of I32's tag and value.
  EXPECT_EQ(hex.substr(22, 22), "40feffffffffffffffff01");
}

}  // namespace
}  // namespace zelk::proto
