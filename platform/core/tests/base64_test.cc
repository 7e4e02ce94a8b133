#include "platform/core/base64.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

TEST(Base64Test, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},    {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(Base64Encode(AsBytes(c.plain)), c.encoded);
    EXPECT_EQ(Base64DecodeStrict(c.encoded).value(), ToBytes(c.plain));
    EXPECT_EQ(Base64DecodeLenient(c.encoded).value(), ToBytes(c.plain));
  }
}

TEST(Base64Test, LenientTakesUrlAlphabetAndNoPadding) {
  EXPECT_EQ(Base64DecodeLenient("Zm9vYg").value(), ToBytes("foob"));
  EXPECT_EQ(Base64DecodeLenient("-_8").value(), (Bytes{0xfb, 0xff}));
  EXPECT_EQ(Base64DecodeStrict("+/8=").value(), (Bytes{0xfb, 0xff}));
}

TEST(Base64Test, Refusals) {
  for (const char* bad : {"Zm9vYg", "Zg=", "Zh==", "Zm9v!", "Z", "Zm9vY==="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64DecodeStrict(bad).has_value());
  }
  for (const char* bad : {"Z", "Zh", "Zm9v!", "a+-b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64DecodeLenient(bad).has_value());
  }
}

}  // namespace
}  // namespace zelk::core
