#include "platform/core/hex.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

TEST(HexTest, EncodeIsLowercase) {
  const Bytes b = {0x00, 0xab, 0xCD, 0x10};
  EXPECT_EQ(HexEncode(b), "00abcd10");
  EXPECT_EQ(HexEncode({}), "");
}

TEST(HexTest, DecodeAcceptsBothCases) {
  EXPECT_EQ(HexDecode("00AbcD10").value(), (Bytes{0x00, 0xab, 0xcd, 0x10}));
  EXPECT_TRUE(HexDecode("").value().empty());
}

TEST(HexTest, DecodeErrorsReadAsGo) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"abc", "encoding/hex: odd length hex string"},
      {"zz", "encoding/hex: invalid byte: U+007A 'z'"},
      {"0x00", "encoding/hex: invalid byte: U+0078 'x'"},
      {"ab\x01", "encoding/hex: invalid byte: U+0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = HexDecode(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.err);
  }
}

}  // namespace
}  // namespace zelk::core
