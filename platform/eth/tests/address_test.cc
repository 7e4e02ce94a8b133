/*
 * Tests address parsing and the two ways of writing an address, with checksum case and in lower
 * case. Good spellings are parsed and compared with known bytes or text, and bad ones must fail
 * with the exact message and the error identity. Since messages are compared in full, a rewording
 * in the parser has to be repeated here.
 */
#include "platform/eth/address.h"

#include <gtest/gtest.h>

#include "platform/eth/errors.h"
#include "platform/eth/tests/test_util.h"

namespace zelk::eth {
namespace {

TEST(AddressTest, ChecksumsAsTheEip55Examples) {
  // The last four entries have letters of a single case, which is their correct checksum form and
  // not a missing one.
  for (const char* text : {
           "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
           "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
           "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
           "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
           "0x52908400098527886E0F7030069857D2E4169EE7",
           "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
           "0xde709f2102306220921060314715629080e2fb77",
           "0x27b1fdb04752bbc536007a920d24acb045561c26",
       }) {
    SCOPED_TRACE(text);
    auto a = ParseAddress(text);
    ASSERT_TRUE(a.has_value()) << a.error().Text();
    // The parsed address is bare bytes, so the case of the letters has to be computed again and
    // cannot be carried over from the input.
    EXPECT_EQ(ChecksumHex(*a), text);
    std::string lower = text;
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(LowerHex(*a), lower);
  }
}

TEST(AddressTest, ParsesAnyCase) {
  // The one value that each spelling below must give, whatever its letter case, an upper-case 0X
  // or, where optional, no prefix.
  const Address want = {0x5a, 0xae, 0xb6, 0x05, 0x3f, 0x3e, 0x94, 0xc9, 0xb9, 0xa0,
                        0x9f, 0x33, 0x66, 0x94, 0x35, 0xe7, 0xef, 0x1b, 0xea, 0xed};
  struct Case {
    const char* text;
    AddressPrefix prefix;
  } cases[] = {
      {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", AddressPrefix::kRequired},
      {"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", AddressPrefix::kRequired},
      {"0X5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED", AddressPrefix::kRequired},
      // A wrong checksum case is not refused.
      {"0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", AddressPrefix::kRequired},
      {"5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", AddressPrefix::kOptional},
      {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", AddressPrefix::kOptional},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = ParseAddress(c.text, c.prefix);
    ASSERT_TRUE(a.has_value()) << a.error().Text();
    EXPECT_EQ(*a, want);
  }
}

TEST(AddressTest, RefusesWhatIsNotAnAddress) {
  // Forty digits without a prefix. Cases that drop one digit and add "g" or "-" are back at 40
  // characters, so they fail for the character and not for the length.
  const std::string digits = "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  const char* required = "invalid address: want 0x and 40 hexadecimal digits";
  const char* optional = "invalid address: want 40 hexadecimal digits, 0x optional";
  struct Case {
    const char* name;
    std::string text;
    AddressPrefix prefix;
    const char* err;
  } cases[] = {
      {"no prefix", digits, AddressPrefix::kRequired, required},
      {"39 digits", "0x" + digits.substr(1), AddressPrefix::kRequired, required},
      {"41 digits", "0x" + digits + "0", AddressPrefix::kRequired, required},
      {"not hex", "0x" + digits.substr(1) + "g", AddressPrefix::kRequired, required},
      {"blank around", " 0x" + digits, AddressPrefix::kRequired, required},
      {"trailing blank", "0x" + digits + " ", AddressPrefix::kRequired, required},
      {"empty", "", AddressPrefix::kRequired, required},
      {"39 digits, optional", digits.substr(1), AddressPrefix::kOptional, optional},
      {"sign", "0x-" + digits.substr(1), AddressPrefix::kOptional, optional},
      {"only 0x", "0x", AddressPrefix::kOptional, optional},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = ParseAddress(c.text, c.prefix);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().Text(), c.err);
    // Callers can tell the error by its identity, so it is checked apart from the text.
    EXPECT_TRUE(a.error().Is(kInvalidAddress));
  }
}

}  // namespace
}  // namespace zelk::eth
