/*
 * Checks that a CID keeps its identity across its text form, its binary form and its parts, for
 * versions 0 and 1. A version 1 CID is a version, a codec and a multihash, printed in base32
 * behind the letter b; a version 0 CID is a bare multihash printed in base58. Errors from the
 * layer below, such as the multihash decoder, are expected behind a prefix that names the CID
 * step.
 */
#include "platform/encoding/cid.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"

namespace zelk::encoding {
namespace {

// The raw CIDv1 of "hello world", as IPFS tools print it.
TEST(CidTest, RawOfHelloWorld) {
  const Cid cid = Cid::RawOf(core::AsBytes("hello world"));
  EXPECT_EQ(cid.ToString(), "bafkreifzjut3te2nhyekklss27nh3k72ysco7y32koao5eei66wof36n5e");
  // The bytes read as version 01, codec 55 (raw), hash code 12 (SHA2-256), length 20 (32 bytes),
  // then the digest.
  EXPECT_EQ(core::HexEncode(cid.Bytes()),
            "01551220b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9");
  auto parsed = Cid::Parse(cid.ToString());
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ(*parsed, cid);
  auto from_bytes = Cid::FromBytes(cid.Bytes());
  ASSERT_TRUE(from_bytes.has_value());
  EXPECT_EQ(*from_bytes, cid);
  EXPECT_EQ(parsed->version(), 1u);
  EXPECT_EQ(parsed->codec(), kCodecRaw);
}

// The CIDv0 of the "hello world" file that IPFS's examples use.
TEST(CidTest, V0TextIsDagPb) {
  auto cid = Cid::Parse("QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o");
  ASSERT_TRUE(cid.has_value()) << cid.error().Text();
  EXPECT_EQ(cid->version(), 0u);
  EXPECT_EQ(cid->codec(), kCodecDagPb);
  EXPECT_EQ(cid->hash().code(), kMultihashSha2_256);
  EXPECT_EQ(cid->ToString(), "QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o");
  // Version 0 stores neither version nor codec, so both are implied and the bytes equal the
  // multihash.
  EXPECT_EQ(cid->Bytes(), cid->hash().bytes());
}

// Offsets in base32 errors leave out the multibase letter: the bad 'E' is the last of 59
// characters, at byte 57 of the 58 that follow the b. In the version 2 case, changing f to j turns
// the leading bits 00000 00101 into 00000 01001, so the first byte becomes 02.
TEST(CidTest, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "cid too short"},
      {"Qm0000000000000000000000000000000000000000000o",
       "invalid cid v0: invalid base58 digit ('0')"},
      {"xafkreifzjut3te2nhyekklss27nh3k72ysco7y32koao5eei66wof36n5e",
       "unsupported multibase prefix \"x\""},
      {"bafkreifzjut3te2nhyekklss27nh3k72ysco7y32koao5eei66wof36n5E",
       "invalid cid text: illegal base32 data at input byte 57"},
      // Version 2 is not defined.
      {"bajkreifzjut3te2nhyekklss27nh3k72ysco7y32koao5eei66wof36n5e", "invalid cid version 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Cid::Parse(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // The header declares a digest of 0x20 = 32 bytes, but just 01 02 follow.
  auto truncated = Cid::FromBytes(core::HexDecode("015512200102").value());
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().Text(),
            "cid multihash: multihash length inconsistent: declared 32, got 2");
}

}  // namespace
}  // namespace zelk::encoding
