// The token arguments: addresses, amounts and recipients.
#include "x/agentkey/types/token_args.h"

#include <gtest/gtest.h>

#include "platform/core/bigint.h"
#include "x/agentkey/types/errors.h"

namespace zelk::agentkey {
namespace {

// Read as bytes this is nineteen zeros and a final 0xaa, the same address ParseRecipient's test
// builds by hand.
constexpr std::string_view kLower40 = "00000000000000000000000000000000000000aa";

TEST(TokenArgsTest, NormalizeTokenAddress) {
  struct Case {
    std::string name, text, want;  // want empty: refused
  };
  // The 39 and 41 digit cases sit on either side of the required 40. With a leading blank the "0x"
  // is no longer at the front, so it is not removed and the length comes to 43. The last case has
  // the right length and fails on its "g" alone.
  const std::vector<Case> cases = {
      {"lower with 0x", "0x" + std::string(kLower40), "0x" + std::string(kLower40)},
      {"upper 0X prefix and digits", "0XABCDEF0123456789ABCDEF0123456789ABCDEF01",
       "0xabcdef0123456789abcdef0123456789abcdef01"},
      {"no prefix", std::string(kLower40), "0x" + std::string(kLower40)},
      {"39 digits", "0x" + std::string(kLower40.substr(1)), ""},
      {"41 digits", "0x0" + std::string(kLower40), ""},
      {"blank around", " 0x" + std::string(kLower40), ""},
      {"not hex", "0x" + std::string(39, '0') + "g", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = NormalizeTokenAddress(c.text);
    // An empty `want` can stand for a refusal because an accepted address has at least its "0x".
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), "invalid token address \"" + c.text + "\": invalid request");
      EXPECT_TRUE(got.error().Is(ErrorKindOf(kErrInvalidRequest)));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(TokenArgsTest, ParseTokenAmount) {
  // The smallest value that needs 257 bits; one less is the largest that fits in 256.
  const core::BigInt two256 = core::BigInt(1) << 256;
  struct Case {
    std::string name, text;
    std::optional<core::BigInt> want;  // nothing: refused
    std::string error;
  };
  // A leading zero selects octal, so "010" is 8 and "09" fails on its 9. Zero and negative numbers
  // do parse and are refused only afterwards, hence their different message.
  const std::vector<Case> cases = {
      {"blanks around", " 10 ", core::BigInt(10), ""},
      {"hex", "0x10", core::BigInt(16), ""},
      {"leading zero is octal", "010", core::BigInt(8), ""},
      {"underscores", "1_000", core::BigInt(1000), ""},
      {"2^256-1", (two256 - 1).str(), two256 - 1, ""},
      {"not octal", "09", std::nullopt, "invalid token amount \"09\""},
      {"2^256", two256.str(), std::nullopt, "invalid token amount \"" + two256.str() + "\""},
      {"empty", "", std::nullopt, "invalid token amount \"\""},
      {"zero", "0", std::nullopt, "token amount must be positive"},
      {"negative", "-5", std::nullopt, "token amount must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseTokenAmount(c.text);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->Big(), *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.error + ": invalid request");
    }
  }
}

TEST(TokenArgsTest, ParseRecipient) {
  // The same address as kLower40, so the hex and the bech32 text must both convert to it.
  encoding::AccountAddress aa{};
  aa[19] = 0xaa;
  const std::string bech = encoding::AccountAddressToBech32(aa);
  std::string upper = bech;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string zero_bech = encoding::AccountAddressToBech32(encoding::AccountAddress{});
  struct Case {
    std::string name, text;
    bool ok;
    std::string error;
  };
  // Upper case turns the prefix into "COSMOS1", which is not recognised, so that text is refused
  // as neither form instead of as a faulty bech32. The checksum case swaps the last character for
  // a different one ("q" becomes "p", others become "q") and keeps the prefix, so it does reach
  // the bech32 decoder.
  const std::vector<Case> cases = {
      {"hex", "0x" + std::string(kLower40), true, ""},
      {"bech32", bech, true, ""},
      {"bech32 upper case", upper, false, "invalid recipient address \"" + upper + "\""},
      {"bad checksum", bech.substr(0, bech.size() - 1) + (bech.back() == 'q' ? "p" : "q"), false,
       "invalid recipient: "},
      {"zero hex", "0x" + std::string(40, '0'), false, "recipient must not be the zero address"},
      {"zero bech32", zero_bech, false, "recipient must not be the zero address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseRecipient(c.text);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, aa);
    } else {
      ASSERT_FALSE(got.has_value());
      // Only the start is compared, since the decoder's own wording follows "invalid recipient: ".
      EXPECT_TRUE(got.error().Text().starts_with(c.error)) << got.error().Text();
      EXPECT_TRUE(got.error().Is(ErrorKindOf(kErrInvalidRequest)));
    }
  }
}

}  // namespace
}  // namespace zelk::agentkey
