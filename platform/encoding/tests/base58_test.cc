/*
 * Checks base58 in both directions against fixed vectors, then checks the error text for
 * characters the alphabet lacks. The vectors are written in hex, so the byte side depends on
 * core::HexDecode.
 */
#include "platform/encoding/base58.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"

namespace zelk::encoding {
namespace {

// The classic base58 vectors (Bitcoin Core's base58_encode_decode set).
TEST(Base58Test, KnownVectors) {
  // Leading zero bytes must survive the round trip: each is written as one "1", so ten zero bytes
  // give ten of them, and the 25-byte vector starting with 00 gives a text starting with "1".
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      {"", ""},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
      {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"516b6fcd0f", "ABnLTmg"},
      {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
      {"10c8511e", "Rt5zm"},
      {"00000000000000000000", "1111111111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const core::Bytes bytes = core::HexDecode(c.hex).value();
    EXPECT_EQ(Base58Encode(bytes), c.text);
    auto decoded = Base58Decode(c.text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base58Test, CharactersOutsideTheAlphabetFail) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"0", "invalid base58 digit ('0')"},
      {"2gO", "invalid base58 digit ('O')"},
      {"I", "invalid base58 digit ('I')"},
      {"l1", "invalid base58 digit ('l')"},
      {"2g ", "invalid base58 digit (' ')"},
      {"'", "invalid base58 digit ('\\'')"},
      {std::string("2g\x01"), "invalid base58 digit ('\\x01')"},
      {std::string("\xff"), "invalid base58 digit ('\xef\xbf\xbd')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Base58Decode(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace zelk::encoding
