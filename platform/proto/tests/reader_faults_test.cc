// The decoders' failures on malformed input: their exact texts, which message or field they
// name, their identities, and nested failures passed up unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/proto/errors.h"
#include "platform/proto/tests/decode_test_util.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

using testing::DecodeOutcome;
using testing::FromHex;

// Decodes hand-written malformed bytes and compares the resulting error text in full. The three
// tables run a fresh message per row through DecodeOutcome: the first covers Leaf on its own, the
// second the wire type checks of Kinds, the third failures inside nested payloads. The last two
// tests look at what a text comparison misses, namely the error's identity and the fields already
// filled when decoding stops.
struct FaultCase {
  std::string name;
  std::string hex;
  std::string error;
};

TEST(ReaderFaultsTest, MalformedInputFailsWithItsText) {
  // A tag is a varint of field number times 8 plus wire type, so 0a is field 1 with type 2 and 1b
  // opens a group in field 3. The bytes f8ffffff7f carry 0x7fffffff8; shifted right by 3 that is
  // 0xffffffff, which is -1 as a 32-bit field number. A varint whose tenth byte still continues is
  // an overflow even when the input ends there, not an early end. Length 2^63 is negative as a
  // signed 64-bit number, while 2^63 - 1 is positive but overflows once added to the read
  // position.
  const std::vector<FaultCase> cases = {
      {"tag 0", "00", "proto: Leaf: illegal tag 0 (wire type 0)"},
      {"tag 0 wire type 2", "02", "proto: Leaf: illegal tag 0 (wire type 2)"},
      {"negative field number", "f8ffffff7f", "proto: Leaf: illegal tag -1 (wire type 0)"},
      {"end group of a declared field", "0c", "proto: Leaf: wiretype end group for non-group"},
      {"end group of field 0", "04", "proto: Leaf: wiretype end group for non-group"},
      {"end group of an unknown field", "1c", "proto: Leaf: wiretype end group for non-group"},
      {"text as varint", "0800", "proto: wrong wireType = 0 for field Label"},
      {"varint as bytes", "1200", "proto: wrong wireType = 2 for field Weight"},
      {"eleven-byte varint", "10ffffffffffffffffffff01", "proto: integer overflow"},
      {"tenth byte still continues at the end", "10ffffffffffffffffffff",
       "proto: integer overflow"},
      {"truncated varint", "1080", "unexpected EOF"},
      {"truncated tag", "80", "unexpected EOF"},
      {"length past the input", "0a05aabb", "unexpected EOF"},
      {"length 2^63", "0a80808080808080808001", "proto: negative length found during unmarshaling"},
      {"length 2^63-1 overflows the end", "0affffffffffffffff7f",
       "proto: negative length found during unmarshaling"},
      {"unknown fixed64 short", "19010203", "unexpected EOF"},
      {"unknown fixed32 short", "1d0102", "unexpected EOF"},
      {"unknown length past the input", "1a05", "unexpected EOF"},
      {"unknown wire type 6", "1e", "proto: illegal wireType 6"},
      {"unknown wire type 7", "1f", "proto: illegal wireType 7"},
      {"unknown group unterminated", "1b0801", "unexpected EOF"},
      {"unknown group with a bad inner wire type", "1b0f1c", "proto: illegal wireType 7"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    gentest::Leaf m;
    EXPECT_EQ(DecodeOutcome(m, c.hex), c.error);
  }
}

TEST(ReaderFaultsTest, EachKindChecksItsWireType) {
  // The repeated int32 field takes type 0 for single elements and type 2 for a packed block, so
  // the row uses type 5, which is neither. The tag faffffff0f is 0xfffffffa: field 536870911, the
  // highest number protobuf allows, with type 2.
  const std::vector<FaultCase> cases = {
      {"sint64 as fixed64", "310000000000000000", "proto: wrong wireType = 1 for field S64"},
      {"fixed32 as varint", "4800", "proto: wrong wireType = 0 for field F32"},
      {"fixed64 as fixed32", "5500000000", "proto: wrong wireType = 5 for field F64"},
      {"double as varint", "7000", "proto: wrong wireType = 0 for field Precise"},
      {"bytes as varint", "800100", "proto: wrong wireType = 0 for field Blob"},
      {"amount as varint", "880100", "proto: wrong wireType = 0 for field Amount"},
      {"held record as varint", "900100", "proto: wrong wireType = 0 for field Held"},
      {"packed int32 as fixed32", "ad0100000000", "proto: wrong wireType = 5 for field RI32"},
      {"repeated text as varint", "d80100", "proto: wrong wireType = 0 for field RText"},
      {"highest field number as bytes", "faffffff0f00", "proto: wrong wireType = 2 for field Far"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    gentest::Kinds m;
    EXPECT_EQ(DecodeOutcome(m, c.hex), c.error);
  }
}

TEST(ReaderFaultsTest, NestedFailuresPassUpUnchanged) {
  // The text names the inner message or field, with nothing added by the outer one: 92010100 is
  // field 18 holding the single byte 00, and the error speaks of Leaf. In aa01018001 the packed
  // block is one byte long, the 80; the 01 after it lies outside, and reading on into it would
  // wrongly yield 128.
  const std::vector<FaultCase> cases = {
      {"held record", "92010100", "proto: Leaf: illegal tag 0 (wire type 0)"},
      {"nullable record", "9a01020800", "proto: wrong wireType = 0 for field Label"},
      {"record in a sequence", "ea01010c", "proto: Leaf: wiretype end group for non-group"},
      {"nested message type", "a201020a00", "proto: wrong wireType = 2 for field Id"},
      {"the message itself", "fa0102a201", "unexpected EOF"},
      {"amount text", "8a01015a", "math/big: cannot unmarshal \"Z\" into a *big.Int"},
      {"packed element not ending in its block", "aa01018001", "unexpected EOF"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    gentest::Kinds m;
    EXPECT_EQ(DecodeOutcome(m, c.hex), c.error);
  }
}

TEST(ReaderFaultsTest, EndOfInputAndBadLengthsAreRecognisable) {
  gentest::Leaf m;
  auto eof = m.Unmarshal(FromHex("1080"));
  ASSERT_FALSE(eof.has_value());
  EXPECT_TRUE(eof.error().Is(kErrUnexpectedEof));
  // This length is 2^64 - 1, which is -1 when taken as signed.
  auto length = m.Unmarshal(FromHex("0affffffffffffffffff01"));
  ASSERT_FALSE(length.has_value());
  EXPECT_TRUE(length.error().Is(kErrInvalidLength));
  auto overflow = m.Unmarshal(FromHex("10ffffffffffffffffffff01"));
  ASSERT_FALSE(overflow.has_value());
  EXPECT_TRUE(overflow.error().Is(kErrIntOverflow));
}

// Decoding writes fields as it goes and does not roll back, so a caller that needs all or nothing
// must decode into a separate message.
TEST(ReaderFaultsTest, FieldsReadBeforeAFailureKeepTheirValues) {
  gentest::Leaf m;
  EXPECT_EQ(DecodeOutcome(m, "0a01611080"), "unexpected EOF");
  EXPECT_EQ(m.Label, "a");
}

}  // namespace
}  // namespace zelk::proto
