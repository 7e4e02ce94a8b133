/*
 * Pins the multihash layout: a code and a digest length, both varints, then the digest. Sha2_256
 * and Identity build one from input data, Decode reads one from bytes, and code and digest give
 * back the parts. Decoding is strict, since the declared length must match the bytes that follow
 * exactly and a varint must use its shortest form.
 */
#include "platform/encoding/multihash.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"

namespace zelk::encoding {
namespace {

TEST(MultihashTest, Sha256AndIdentity) {
  // SHA-256 of nothing is e3b0c442...b855.
  const Multihash empty = Multihash::Sha2_256({});
  EXPECT_EQ(core::HexEncode(empty.bytes()),
            "1220e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty.code(), kMultihashSha2_256);
  EXPECT_EQ(core::HexEncode(empty.digest()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const Multihash abc = Multihash::Identity(core::AsBytes("abc"));
  EXPECT_EQ(core::HexEncode(abc.bytes()), "0003616263");
  EXPECT_EQ(core::AsText(abc.digest()), "abc");
  // A digest of 128 bytes or more has a two-byte length.
  const core::Bytes long_data(200, 7);
  // 200 is over 127, so its length varint needs two bytes: the low seven bits, 0x48, with the
  // continuation bit give c8, and 01 follows.
  EXPECT_EQ(core::HexEncode(Multihash::Identity(long_data).bytes()).substr(0, 6), "00c801");
}

TEST(MultihashTest, DecodeRoundTripsAndViewsTheDigest) {
  for (const char* hex : {"0003616263", "0000",
                          "1220e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}) {
    SCOPED_TRACE(hex);
    const core::Bytes bytes = core::HexDecode(hex).value();
    auto mh = Multihash::Decode(bytes);
    ASSERT_TRUE(mh.has_value()) << mh.error().Text();
    EXPECT_EQ(mh->bytes(), bytes);
    // Two bytes of header hold for these inputs because each code and length is below 128.
    EXPECT_EQ(mh->digest().size() + 2, bytes.size());
  }
}

TEST(MultihashTest, DecodeRefusals) {
  // Both missing and surplus digest bytes are refused. 1203616263 has a consistent length and
  // fails because SHA2-256 fixes the size at 32. 8000 spells code 0 in two bytes where one is
  // enough.
  struct Case {
    const char* hex;
    const char* error;
  } cases[] = {
      {"", "multihash too short. must be >= 2 bytes"},
      {"00", "multihash too short. must be >= 2 bytes"},
      {"0004616263", "multihash length inconsistent: declared 4, got 3"},
      {"000261626364", "multihash length inconsistent: declared 2, got 4"},
      {"1203616263", "sha2-256 digest must be 32 bytes, got 3"},
      {"8000", "multihash code: varint not minimally encoded"},
      {"0080", "multihash length: varints malformed, could not reach the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto r = Multihash::Decode(core::HexDecode(c.hex).value());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace zelk::encoding
