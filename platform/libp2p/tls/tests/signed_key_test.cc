/*
 * Tests the SignedKey DER codec by round trip, by one exact encoding and by malformed inputs
 * matched to their error texts.
 */
#include "platform/libp2p/tls/signed_key.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"

namespace zelk::libp2p::tls {
namespace {

TEST(SignedKeyTest, RoundTripsEveryLengthForm) {
  // The sizes sit on both sides of each change in length form: 127 is the last short one, 128 and
  // 255 take one length byte, 256 takes two and 70000 takes three.
  for (size_t size : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{255}, size_t{256},
                      size_t{70000}}) {
    SCOPED_TRACE(size);
    // The signature is never empty and mostly differs in size from the key: 70000 goes with 35001.
    SignedKey key{core::Bytes(size, 0xab), core::Bytes(size / 2 + 1, 0xcd)};
    const core::Bytes der = EncodeSignedKey(key);
    auto back = DecodeSignedKey(der);
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, key);
  }
}

TEST(SignedKeyTest, KnownEncoding) {
  // The body is 04 02 08 01 and 04 01 ff, 4 + 3 = 7 bytes, hence 30 07 in front.
  const core::Bytes der = EncodeSignedKey(SignedKey{{0x08, 0x01}, {0xff}});
  EXPECT_EQ(core::HexEncode(der), "3007040208010401ff");
}

// The long-form cases fail at different points: 3085 for its five length bytes before they are
// read, 3084ffffffff only when the claimed length exceeds the input.
TEST(SignedKeyTest, MalformedDerIsRefused) {
  struct Case {
    const char* hex;
    const char* error;
  } cases[] = {
      {"", "signed key: truncated"},
      {"30", "signed key: truncated"},
      {"3100", "signed key: not a sequence"},
      {"3003040100", "signed key: truncated"},
      {"30050401000401", "signed key: truncated"},
      {"30060401000301ff", "signed key: not an octet string"},
      {"3007040100040100ff", "signed key: trailing bytes"},
      {"3006040100040100" "00", "signed key: trailing bytes"},
      {"3080040100040100", "signed key: non-minimal length"},
      {"308106040100040100", "signed key: non-minimal length"},
      {"30820006040100040100", "signed key: non-minimal length"},
      {"30850000000006", "signed key: non-minimal length"},
      {"3084ffffffff", "signed key: truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    auto der = core::HexDecode(c.hex);
    ASSERT_TRUE(der.has_value());
    auto key = DecodeSignedKey(*der);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace zelk::libp2p::tls
