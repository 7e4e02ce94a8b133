/*
 * Checks the base32 encoder and decoder against fixed vectors in both directions, then checks that
 * malformed text is refused with the exact error and byte position.
 */
#include "platform/encoding/base32.h"

#include <gtest/gtest.h>

namespace zelk::encoding {
namespace {

// RFC 4648 section 10, in lower case without padding.
TEST(Base32Test, Rfc4648Vectors) {
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"", ""},           {"f", "my"},          {"fo", "mzxq"},         {"foo", "mzxw6"},
      {"foob", "mzxw6yq"}, {"fooba", "mzxw6ytb"}, {"foobar", "mzxw6ytboi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Base32Encode(core::AsBytes(c.in)), c.text);
    auto decoded = Base32Decode(c.text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(core::AsText(*decoded), c.in);
  }
}

// Each character carries five bits, so lengths of 1, 3 or 6 leave 5, 7 or 6 spare bits, at least
// one whole character too many; the reported position is then the text's length. For a character
// outside the lower-case alphabet, padding included, it is that character's index.
TEST(Base32Test, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"m", "illegal base32 data at input byte 1"},
      {"mzx", "illegal base32 data at input byte 3"},
      {"mzxw6y", "illegal base32 data at input byte 6"},
      {"mzxw6yt1", "illegal base32 data at input byte 7"},
      {"MZXW6", "illegal base32 data at input byte 0"},
      {"mzxq====", "illegal base32 data at input byte 4"},
      // "z" leaves two set bits of padding, so "mz" is not the text of any byte.
      {"mz", "illegal base32 data at input byte 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Base32Decode(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace zelk::encoding
