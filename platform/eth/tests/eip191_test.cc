/*
 * Tests the EIP-191 personal message prefix and digest, first against fixed strings and a
 * published digest, then by hashing prefix and message joined by hand.
 */
#include "platform/eth/eip191.h"

#include <gtest/gtest.h>

#include "platform/eth/tests/test_util.h"

namespace zelk::eth {
namespace {

TEST(Eip191Test, PrefixCarriesTheDecimalLength) {
  // The literal is split after \x19 because a hex escape takes in every hex digit that follows,
  // and the E of "Ethereum" is one.
  EXPECT_EQ(PersonalMessagePrefix(32),
            "\x19"
            "Ethereum Signed Message:\n32");
  EXPECT_EQ(PersonalMessagePrefix(0),
            "\x19"
            "Ethereum Signed Message:\n0");
  EXPECT_EQ(PersonalMessagePrefix(1000),
            "\x19"
            "Ethereum Signed Message:\n1000");
  // 1 byte for 0x19, 25 for the text with its newline, 2 for "32".
  EXPECT_EQ(PersonalMessagePrefix(32).size(), 28u);
}

TEST(Eip191Test, DigestOfHelloWorld) {
  // The digest that ethers' documentation gives for hashMessage("hello world").
  EXPECT_EQ(core::HexEncode(PersonalMessageDigest(core::AsBytes("hello world"))),
            "d9eba16ed0ecae432b71fe008c98cc872bb4cc214d3220a36f365326cf807d68");
}

TEST(Eip191Test, DigestIsKeccakOfPrefixAndMessage) {
  for (std::string_view msg : {std::string_view(""), std::string_view("x"),
                               std::string_view("0123456789abcdef0123456789abcdef")}) {
    SCOPED_TRACE(msg);
    const std::string whole = PersonalMessagePrefix(msg.size()) + std::string(msg);
    EXPECT_EQ(PersonalMessageDigest(core::AsBytes(msg)), Keccak256(core::AsBytes(whole)));
  }
}

}  // namespace
}  // namespace zelk::eth
