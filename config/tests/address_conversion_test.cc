/*
 * Tests both address conversions against fixed pairs of hexadecimal and bech32 text, and pins the
 * error texts. The two success tests walk one shared table, so a pair added there is tried in both
 * directions. The error tests keep their own inputs.
 */
#include "config/address_conversion.h"

#include <gtest/gtest.h>

namespace zelk::config {
namespace {

// EIP-55's published mixed-case addresses and their bech32 forms.
struct Pair {
  const char* eip55;
  const char* bech32;
};
const Pair kPairs[] = {
    {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "cosmos1t2htvpfl862vnwdqnuekd9p4ulh3h6hdhh78pa"},
    {"0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359", "cosmos1ld53vz2u580kpwmee6fvu048fsmut56elggqpg"},
    {"0x0000000000000000000000000000000000000000", "cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8a"},
};

// The cast to unsigned char matters because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// This would also turn the "x" of a prefix into "X", so the tests pass it the digits alone and
// join the prefix afterwards.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(AddressConversionTest, HexToBech32InEveryCaseAndPrefix) {
  for (const Pair& p : kPairs) {
    const std::string digits = std::string(p.eip55).substr(2);
    // Eight spellings of the same 20 bytes: three with "0x", two with "0X" and three with no
    // prefix. All must give one bech32 text, because letter case is not checked in this direction.
    for (const std::string& form :
         {std::string(p.eip55), "0x" + Lower(digits), "0x" + Upper(digits), "0X" + digits,
          "0X" + Upper(digits), digits, Lower(digits), Upper(digits)}) {
      SCOPED_TRACE(form);
      auto got = LegacyAddressToBech32(form);
      // An assertion rather than an expectation, because the next line dereferences the result.
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, p.bech32);
    }
  }
}

TEST(AddressConversionTest, HexToBech32Errors) {
  const std::string digits = "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  // The last entry is 42 characters long, like a valid address, because the second "0x" takes the
  // place of two digits. It must fail on the "x", which shows that the prefix is removed only
  // once.
  const std::string cases[] = {
      "0x" + digits.substr(1),        // 39 digits
      "0x" + digits + "0",            // 41 digits
      "0x" + digits.substr(1) + "g",  // not a digit
      " 0x" + digits,                 // blank in front
      "0x" + digits + "\n",           // line feed behind
      "",
      "0x",
      "x" + digits,
      "0x0x" + digits.substr(2),
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    auto got = LegacyAddressToBech32(input);
    ASSERT_FALSE(got.has_value());
  }
  // The message quotes the input untrimmed: the leading blank stays, and a line feed appears as a
  // backslash and an "n".
  EXPECT_EQ(LegacyAddressToBech32(" 0x" + digits).error().Text(),
            "invalid hex address \" 0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\"");
  EXPECT_EQ(LegacyAddressToBech32("0x" + digits + "\n").error().Text(),
            "invalid hex address \"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\\n\"");
  EXPECT_EQ(LegacyAddressToBech32("").error().Text(), "invalid hex address \"\"");
}

TEST(AddressConversionTest, Bech32ToChecksummedHex) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(p.bech32);
    auto got = Bech32ToLegacyAddress(p.bech32);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, p.eip55);
    // Round trip from any case of the 0x form comes back in EIP-55 case.
    auto back = Bech32ToLegacyAddress(LegacyAddressToBech32(Lower(p.eip55)).value());
    ASSERT_TRUE(back.has_value());
    // The lower-case input carried no checksum case, so the capitals must have been computed again
    // from the bytes.
    EXPECT_EQ(*back, p.eip55);
  }
  // Upper-case bech32 is the same text.
  auto upper = Bech32ToLegacyAddress("COSMOS1T2HTVPFL862VNWDQNUEKD9P4ULH3H6HDHH78PA");
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(*upper, "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
}

TEST(AddressConversionTest, Bech32Errors) {
  struct Case {
    const char* name;
    const char* input;
    const char* text;
  };
  // The 32-byte entry is valid bech32 with the right prefix, so it reaches the converter's own
  // length check. The other three fail in the bech32 reader, whose texts must come through
  // unchanged. The bad checksum is the zero address of kPairs with its last character changed from
  // "a" to "c".
  const Case cases[] = {
      {"32 bytes", "cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq0fr2sh",
       "unexpected address length 32"},
      {"empty", "", "empty address string is not allowed"},
      {"other prefix", "osmo1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqmcn030",
       "invalid Bech32 prefix; expected cosmos, got osmo"},
      {"bad checksum", "cosmos1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8c",
       "decoding bech32 failed: invalid checksum (expected nrql8a got nrql8c)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Bech32ToLegacyAddress(c.input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.text);
  }
}

}  // namespace
}  // namespace zelk::config
