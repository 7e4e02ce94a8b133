// Skipping of fields a message does not declare: Skip's measure of one field, and the decoders
// dropping what they skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/proto/reader.h"
#include "platform/proto/tests/decode_test_util.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

using testing::FromHex;

// Hex with spaces between the parts of a field.
core::Bytes Spaced(const std::string& hex) {
  std::string compact;
  for (char ch : hex) {
    if (ch != ' ') compact += ch;
  }
  return FromHex(compact);
}

struct SkipCase {
  std::string name;
  std::string hex;  // one field, then bytes that are not part of it
  int64_t length;   // of the field, tag included
  Fault fault;
  uint32_t wire_type;
};

TEST(SkipTest, MeasuresOneFieldOrNamesItsFault) {
  const std::vector<SkipCase> cases = {
      {"varint", "1881 01 ff", 3, Fault::kNone, 0},
      {"fixed64", "19 0102030405060708 ff", 9, Fault::kNone, 0},
      {"length-delimited", "1a 03 aabbcc ff", 5, Fault::kNone, 0},
      {"empty length-delimited", "1a 00 ff", 2, Fault::kNone, 0},
      {"fixed32", "1d 01020304 ff", 5, Fault::kNone, 0},
      {"group with a nested group", "1b 0801 23 1001 24 1c ff", 8, Fault::kNone, 0},
      {"group closed by another number's end", "1b 24 ff", 2, Fault::kNone, 0},
      {"two-byte tag", "8001 05 ff", 3, Fault::kNone, 0},
      {"end group first", "1c", 0, Fault::kUnexpectedEndOfGroup, 0},
      {"wire type 6", "1e", 0, Fault::kIllegalWireType, 6},
      {"wire type 7 inside a group", "1b 0f 1c", 0, Fault::kIllegalWireType, 7},
      {"group still open", "1b 0801", 0, Fault::kUnexpectedEof, 0},
      {"empty input", "", 0, Fault::kUnexpectedEof, 0},
      {"truncated varint value", "18 80", 0, Fault::kUnexpectedEof, 0},
      {"eleven-byte tag", "ffffffffffffffffffff01", 0, Fault::kIntOverflow, 0},
      {"eleven-byte value", "18 ffffffffffffffffffff01", 0, Fault::kIntOverflow, 0},
      {"length 2^63", "1a 80808080808080808001", 0, Fault::kInvalidLength, 0},
      {"length that overflows the position", "1a ffffffffffffffff7f", 0, Fault::kInvalidLength, 0},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SkipResult r = Skip(Spaced(c.hex));
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.wire_type, c.wire_type);
  }
}

TEST(SkipTest, WidthsAreNotCheckedAgainstTheInputBySkip) {
  // The decoder checks the end; Skip only measures.
  EXPECT_EQ(Skip(Spaced("19 01")).length, 9);
  EXPECT_EQ(Skip(Spaced("1a 05")).length, 7);
}

TEST(SkipTest, DecodersDropWhatTheySkip) {
  for (const char* unknown :
       {"1801", "190102030405060708", "1a03aabbcc", "1b0801231001241c", "1d01020304"}) {
    SCOPED_TRACE(unknown);
    gentest::Leaf m;
    ASSERT_TRUE(m.Unmarshal(Spaced("0a0161" + std::string(unknown) + "1003")).has_value());
    EXPECT_EQ(m.Label, "a");
    EXPECT_EQ(m.Weight, -2);
    EXPECT_EQ(core::HexEncode(m.Marshal().value()), "0a01611003");
  }
}

}  // namespace
}  // namespace zelk::proto
