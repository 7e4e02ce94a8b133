/*
 * Checks the varint coder against fixed hex in both directions, then the inputs and the value it
 * must refuse. Each refusal is checked by its text and by its error kind, because callers can tell
 * errors apart by either.
 */
#include "platform/encoding/varint.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"

namespace zelk::encoding {
namespace {

// The examples of the multiformats unsigned-varint text, and the largest value.
TEST(VarintTest, KnownEncodings) {
  // For 300 the low seven bits are 0x2c, written with the continuation bit as ac, and the
  // remaining 2 follows as 02.
  struct Case {
    uint64_t value;
    const char* hex;
  } cases[] = {
      {0, "00"},          {1, "01"},          {127, "7f"},
      {128, "8001"},      {255, "ff01"},      {300, "ac02"},
      {16384, "808001"},  {kMaxUvarintValue, "ffffffffffffffff7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(core::HexEncode(EncodeUvarint(c.value).value()), c.hex);
    // The extra ee byte shows that reading stops at the end of the number, so the length must be
    // one less than the input.
    const core::Bytes bytes = core::HexDecode(std::string(c.hex) + "ee").value();
    auto read = ReadUvarint(bytes);
    ASSERT_TRUE(read.has_value()) << read.error().Text();
    EXPECT_EQ(read->value, c.value);
    EXPECT_EQ(read->length, bytes.size() - 1);
  }
}

TEST(VarintTest, Refusals) {
  struct Case {
    const char* hex;
    core::ErrorKind kind;
    const char* error;
  } cases[] = {
      {"", kVarintUnderflow, "varints malformed, could not reach the end"},
      {"80", kVarintUnderflow, "varints malformed, could not reach the end"},
      {"ffffffff", kVarintUnderflow, "varints malformed, could not reach the end"},
      {"8000", kVarintNotMinimal, "varint not minimally encoded"},
      {"ff8000", kVarintNotMinimal, "varint not minimally encoded"},
      {"818080808080808000", kVarintNotMinimal, "varint not minimally encoded"},
      {"ffffffffffffffff80", kVarintOverflow, "varints larger than uint63 not supported"},
      {"ffffffffffffffffff01", kVarintOverflow, "varints larger than uint63 not supported"},
  };
  // A ninth byte with its continuation bit set is an overflow even when the input ends there,
  // while four such bytes are only an underflow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto r = ReadUvarint(core::HexDecode(c.hex).value());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_TRUE(r.error().Is(c.kind));
  }
  // Nine bytes of seven bits hold 63 bits, so this is the first value that does not fit.
  auto big = EncodeUvarint(kMaxUvarintValue + 1);
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(big.error().Is(kVarintOverflow));
}

}  // namespace
}  // namespace zelk::encoding
