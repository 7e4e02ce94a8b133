/*
 * Pins which spellings of intent ids and shard hashes are read, the error texts of the refused
 * ones, and that ids compare by bytes rather than by text.
 */
#include "uploadauth/ids.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::uploadauth {
namespace {

// The first 16 bytes use lower-case digits and the last 16 upper-case ones, so byte 10 (aa) and
// byte 31 (FF) cover both cases.
const std::string kHex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

TEST(UploadIdsTest, IntentIdForms) {
  struct Case {
    std::string name, text;
    std::string error;  // empty: accepted
  };
  // The "zz" row keeps 64 characters, so it passes the length check and fails in the decoder; the
  // short row has 62.
  const Case cases[] = {
      {"bare", kHex, ""},
      {"prefixed", "intent_" + kHex, ""},
      {"0x", "0x" + kHex, ""},
      {"prefix then 0x", "intent_0x" + kHex, ""},
      {"0x then 0X", "0x0X" + kHex, ""},
      {"blanks", "  intent_" + kHex + "\t", ""},
      {"capital prefix", "INTENT_" + kHex, "intent id \"INTENT_" + kHex + "\" is not 32 bytes of hex"},
      {"short", kHex.substr(2), "intent id \"" + kHex.substr(2) + "\" is not 32 bytes of hex"},
      {"not hex", "zz" + kHex.substr(2),
       "intent id \"zz" + kHex.substr(2) + "\" is not hex: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseIntentID(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ((*r)[0], 0x00);
      EXPECT_EQ((*r)[10], 0xaa);
      EXPECT_EQ((*r)[31], 0xff);
    } else {
      ASSERT_FALSE(r);
      // Only the start is compared, because the decoder's own message follows it.
      EXPECT_TRUE(r.error().Text().starts_with(c.error)) << r.error().Text();
    }
  }
}

TEST(UploadIdsTest, SameIntentIdAcrossForms) {
  const std::string other(64, 'b');
  // The last two rows are equal texts that name no intent, so they do not count as the same.
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"intent_" + kHex, kHex, true},
      {kHex, "0x" + kHex, true},
      {"intent_" + kHex, " intent_" + kHex, true},
      {"intent_" + kHex, other, false},
      {"", "", false},
      {"x", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(SameIntentID(c.a, c.b), c.same);
  }
}

TEST(UploadIdsTest, ShardHashTakesNoIntentPrefix) {
  EXPECT_TRUE(ParseShardHash("0x" + kHex));
  // The unstripped prefix leaves 7 + 64 = 71 characters, hence the length error.
  auto r = ParseShardHash("intent_" + kHex);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "shard hash \"intent_" + kHex + "\" is not 32 bytes of hex");
}

}  // namespace
}  // namespace zelk::uploadauth
