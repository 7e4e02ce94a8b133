/*
 * Pins the Bech32 text form and the account addresses built on it, down to the exact error
 * wording. Bech32Decode and Bech32Encode work on 5-bit groups, ConvertBits regroups them into
 * bytes, and DecodeAndConvert and ConvertAndEncode join both steps. The address functions add the
 * cosmos prefix and refuse an empty payload. An inner error text survives behind a prefix such as
 * "decoding bech32 failed: ", so rewording a low-level message also breaks the tests of the layers
 * above it.
 */
#include "platform/encoding/bech32.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"

namespace zelk::encoding {
namespace {

// The valid strings of BIP-173: each decodes and encodes back to its lower-case spelling.
TEST(Bech32Test, Bip173ValidStringsRoundTrip) {
  // Some of these sit on a limit: "A12UEL5L" has no data between separator and checksum, and the
  // "11" case has 1 + 1 + 82 + 6 = 90 characters, the default maximum.
  const std::string cases[] = {
      "A12UEL5L",
      "a12uel5l",
      "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
      "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
      "11" + std::string(82, 'q') + "c8247j",
      "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
      "?1ezyfcl",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto decoded = Bech32Decode(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    std::string lower(text);
    // std::tolower is undefined for negative values other than EOF, and plain char may be signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The separator is the last '1', because a prefix may hold that digit too. In the "11" case
    // the prefix is "1"; a search from the front would give an empty one.
    EXPECT_EQ(decoded->hrp, lower.substr(0, lower.rfind('1')));
    auto encoded = Bech32Encode(decoded->hrp, decoded->data);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, lower);
  }
}

// The invalid strings of BIP-173, each with the reason in the Go implementation's words.
TEST(Bech32Test, Bip173InvalidStringsFailWithTheirReason) {
  // Inputs that break two rules fix the order of the checks: "10a06t8" also has its separator at
  // index 0, but its length is reported. "li1dgmt3" leaves five characters after the separator,
  // one short of a checksum. A byte from 0x80 up is printed as the code point of that value in
  // UTF-8, so 0xff becomes c3 bf.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {std::string("\x20") + "1nwldj5", "invalid character in string: ' '"},
      {std::string("\x7f") + "1axkwrx", "invalid character in string: '\x7f'"},
      {std::string("\x80") + "1eym55h", "invalid character in string: '\xc2\x80'"},
      {"an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
       "invalid bech32 string length 91"},
      {"pzry9x0s0muk", "invalid separator index -1"},
      {"1pzry9x0s0muk", "invalid separator index 0"},
      {"x1b4n0q5v", "invalid character not part of charset: 98"},
      {"li1dgmt3", "invalid separator index 2"},
      {std::string("de1lg7wt") + "\xff", "invalid character in string: '\xc3\xbf'"},
      {"10a06t8", "invalid bech32 string length 7"},
      {"1qzzfhee", "invalid separator index 0"},
      {"a12UEL5L", "string not all lowercase or all uppercase"},
      {"", "invalid bech32 string length 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Bech32Decode(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

// "A1G7SGD8" has a checksum made over the upper-case prefix; the reported expected checksum
// is the one that makes the text valid.
TEST(Bech32Test, ChecksumErrorNamesTheExpectedChecksum) {
  auto r = Bech32Decode("A1G7SGD8");
  ASSERT_FALSE(r.has_value());
  const std::string& text = r.error().Text();
  const std::string head = "invalid checksum (expected ";
  const std::string tail = " got g7sgd8)";
  // Must hold before the cuts below: substr throws if its start lies past the end of the text.
  ASSERT_EQ(text.size(), head.size() + 6 + tail.size()) << text;
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(head.size() + 6), tail);
  const std::string fixed = "a1" + text.substr(head.size(), 6);
  EXPECT_TRUE(Bech32Decode(fixed).has_value()) << fixed;
}

TEST(Bech32Test, LengthLimitIsAParameter) {
  const std::string long_text =
      "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx";
  // The text has 84 + 1 + 6 = 91 characters, one over the default limit.
  EXPECT_TRUE(Bech32Decode(long_text, 1023).has_value());
  EXPECT_FALSE(Bech32Decode(long_text).has_value());
}

TEST(Bech32Test, EncodeRefusesGroupsAbove31AndLowersThePrefix) {
  // 32 is the first value that needs more than 5 bits; the valid 1 before it shows that the
  // message names the offending byte.
  const core::Bytes bad = {1, 32};
  auto r = Bech32Encode("a", bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "unable to convert data bytes to chars: invalid data byte: 32");
  EXPECT_EQ(Bech32Encode("A", {}).value(), "a12uel5l");
}

TEST(Bech32Test, ConvertBitsPaddingRules) {
  // 0xff splits into 11111 and 111, and two zero bits pad the latter to 11100, giving {31, 28}. On
  // the way back those two bits must be zero, so 29 (11101) fails. A lone 31 leaves a whole group
  // over, too much to be padding. A null error marks a case that must succeed.
  struct Case {
    const char* name;
    core::Bytes in;
    unsigned from, to;
    bool pad;
    core::Bytes out;
    const char* error;
  } cases[] = {
      {"8to5 pads the last group", {0xff}, 8, 5, true, {31, 28}, nullptr},
      {"5to8 drops zero padding", {31, 28}, 5, 8, false, {0xff}, nullptr},
      {"5to8 refuses nonzero padding", {31, 29}, 5, 8, false, {}, "invalid incomplete group"},
      {"5to8 refuses 5 leftover bits", {31}, 5, 8, false, {}, "invalid incomplete group"},
      {"empty", {}, 8, 5, true, {}, nullptr},
      {"width 0", {1}, 0, 5, true, {}, "only bit groups between 1 and 8 allowed"},
      {"width 9", {1}, 8, 9, true, {}, "only bit groups between 1 and 8 allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ConvertBits(c.in, c.from, c.to, c.pad);
    if (c.error != nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(*r, c.out);
    }
  }
}

TEST(Bech32Test, DecodeAndConvertWrapsErrors) {
  auto r = DecodeAndConvert("x1b4n0q5v");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "decoding bech32 failed: invalid character not part of charset: 98");
  // A single group of 5 bits cannot become a byte.
  auto encoded = Bech32Encode("a", core::Bytes{31});
  ASSERT_TRUE(encoded.has_value());
  // The checksum is right here, so the failure comes from the regrouping step, yet it carries the
  // same prefix as a decoding failure.
  auto r2 = DecodeAndConvert(*encoded);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().Text(), "decoding bech32 failed: invalid incomplete group");
}

TEST(AccountAddressTest, ZeroAddress) {
  const AccountAddress zero{};
  EXPECT_EQ(AccountAddressToBech32(zero), "cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8a");
  auto back = AccountAddressFromBech32("cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8a");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, zero);
  // Upper case reads as the same address.
  EXPECT_EQ(AccountAddressFromBech32("COSMOS1QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQNRQL8A").value(), zero);
}

// Text of nothing but white space counts as empty, but a space before an address is not trimmed
// and fails as an invalid character. The abcdef text has a valid checksum, so it gets as far as
// the prefix comparison.
TEST(AccountAddressTest, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "empty address string is not allowed"},
      {"  \t", "empty address string is not allowed"},
      {"cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8c",
       "decoding bech32 failed: invalid checksum (expected nrql8a got nrql8c)"},
      {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
       "invalid Bech32 prefix; expected cosmos, got abcdef"},
      {" cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8a",
       "decoding bech32 failed: invalid character in string: ' '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = AccountAddressFromBech32(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

TEST(AccountAddressTest, BytesOfAnotherPrefixVectorAndEmptyData) {
  // BIP-173's "abcdef1qpzry..." carries the 32 groups 0..31, which are these 20 bytes.
  auto r = DecodeAndConvert("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(core::HexEncode(r->data), "00443214c74254b635cf84653a56d7c675be77df");
  // Encoding accepts an empty payload; the refusal comes from the address layer when it reads the
  // text back.
  auto empty = ConvertAndEncode("cosmos", {});
  ASSERT_TRUE(empty.has_value());
  auto e = AccountBytesFromBech32(*empty);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().Text(), "addresses cannot be empty: unknown address");
}

}  // namespace
}  // namespace zelk::encoding
