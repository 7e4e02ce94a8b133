#include "platform/core/hex.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

TEST(HexTest, EncodeIsLowercase) {
  const Bytes b = {0x00, 0xab, 0xCD, 0x10};
  EXPECT_EQ(HexEncode(b), "00abcd10");
  EXPECT_EQ(HexEncode({}), "");
}

// Inputs of 0-70 bytes (whole sixteen-byte runs and what follows them), their bytes spread
// over every value, against the digits written one at a time; nothing written past the end.
TEST(HexTest, WriteGivesEachBytesTwoDigitsAtEveryLength) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t size = 0; size <= 70; ++size) {
    SCOPED_TRACE(size);
    for (int first = 0; first < 256; first += 7) {
      Bytes b(size);
      for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(first + 37 * i);
      std::string want;
      for (uint8_t byte : b) {
        want += kDigits[byte >> 4];
        want += kDigits[byte & 0x0f];
      }
      std::string got(2 * size + 2, '#');
      char* end = HexWrite(b, got.data() + 1);
      EXPECT_EQ(end, got.data() + 1 + 2 * size);
      EXPECT_EQ(got, "#" + want + "#");
    }
  }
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
