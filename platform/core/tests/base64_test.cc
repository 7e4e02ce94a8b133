/*
 * Checks the Base64 encoder and its strict, lenient and in-place decoders against fixed vectors,
 * then against one another. Base64DecodeStrict is the reference for Base64DecodeStrictInto: two
 * helpers bring both to an optional of bytes, so one comparison covers acceptance, refusal and
 * content.
 */
#include "platform/core/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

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
  // The characters stand for 62, 63 and 60, whose first 16 bits are fb ff; the two spare bits are
  // zero.
  EXPECT_EQ(Base64DecodeLenient("-_8").value(), (Bytes{0xfb, 0xff}));
  EXPECT_EQ(Base64DecodeStrict("+/8=").value(), (Bytes{0xfb, 0xff}));
}

TEST(Base64Test, Refusals) {
  // "Zh==" is well padded, but h is 33, so the four bits left after the first byte are not zero.
  // The lenient decoder refuses the same in "Zh", and "a+-b" for mixing the two alphabets.
  for (const char* bad : {"Zm9vYg", "Zg=", "Zh==", "Zm9v!", "Z", "Zm9vY==="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64DecodeStrict(bad).has_value());
  }
  for (const char* bad : {"Z", "Zh", "Zm9v!", "a+-b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64DecodeLenient(bad).has_value());
  }
}


// Base64DecodeStrictInto's answer for a text, in the form Base64DecodeStrict gives.
std::optional<Bytes> DecodeInto(const std::string& text) {
  // The extra byte is a guard: it must still be 0xee after a successful decode.
  Bytes out(Base64StrictDecodedSize(text) + 1, 0xee);
  if (!Base64DecodeStrictInto(text, out.data())) return std::nullopt;
  EXPECT_EQ(out.back(), 0xee) << "wrote past the decoded size";
  out.pop_back();
  return out;
}

std::optional<Bytes> DecodeStrict(const std::string& text) {
  auto r = Base64DecodeStrict(text);
  return r ? std::optional<Bytes>(*r) : std::nullopt;
}

TEST(Base64Test, DecodeIntoAcceptsWhatStrictAccepts) {
  const char* cases[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "+/8=", "Zg=", "Zh==", "Zm9=",
                         "Zm9vY===", "====", "A===", "AB=C", "=AAA", "Zm9v!", "Zm9v\n",
                         "Zm9vZm9v====", "Zm9v Zm9v", "Zm9vZm9v\r\n", "-_8=", "AAAA=AAA"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(DecodeInto(c), DecodeStrict(c));
  }
}

// Long texts take the vector path: every character of the alphabet, and a bad character,
// a padding sign or a blank at each place of texts longer than a few vector steps.
TEST(Base64Test, DecodeIntoMatchesStrictOnLongTexts) {
  // A fixed seed gives the same bytes in every run.
  std::mt19937 rng(7);
  for (size_t size : {0, 1, 2, 23, 24, 31, 32, 33, 47, 48, 96, 97, 200, 1000}) {
    Bytes plain(size);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    const std::string text = Base64Encode(plain);
    SCOPED_TRACE(size);
    EXPECT_EQ(DecodeInto(text), std::optional<Bytes>(plain));
    for (size_t at = 0; at < text.size() && at < 200; ++at) {
      // The last five characters are direct neighbours of the ranges 0-9, A-Z and a-z, where a
      // range check off by one would show.
      for (char bad : {'!', '=', ' ', '\n', '-', '_', '\x80', '\0', ':', '@', '[', '`', '{'}) {
        std::string broken = text;
        broken[at] = bad;
        SCOPED_TRACE(at);
        // Compared with the strict decoder, not expected to fail, because a '=' written over the
        // final '=' leaves the text valid.
        EXPECT_EQ(DecodeInto(broken), DecodeStrict(broken));
      }
    }
  }
}

TEST(Base64Test, GroupsIntoRefusesPaddingAndPartGroups) {
  uint8_t out[16];
  EXPECT_TRUE(Base64DecodeGroupsInto("Zm9vYmFy", out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "foobar");
  EXPECT_FALSE(Base64DecodeGroupsInto("Zm9vYg==", out));
  EXPECT_FALSE(Base64DecodeGroupsInto("Zm9vY", out));
  // Two groups make 6 bytes, less one for each padding sign.
  EXPECT_EQ(Base64StrictDecodedSize("Zm9vYg=="), 4u);
  EXPECT_EQ(Base64StrictDecodedSize("Zm9vYmE="), 5u);
  EXPECT_EQ(Base64StrictDecodedSize(""), 0u);
}

}  // namespace
}  // namespace zelk::core
