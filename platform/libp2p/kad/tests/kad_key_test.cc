// The key space: positions are SHA-256 of the key bytes, distances XOR, prefixes counted in bits.
#include "platform/libp2p/kad/kad_key.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"

namespace zelk::libp2p::kad {
namespace {

// Takes 64 hex digits, the 32 bytes of a key; a shorter string would leave the remaining bytes at
// zero.
KadKey FromHex(const std::string& hex) {
  auto bytes = core::HexDecode(hex).value();
  KadKey k{};
  std::copy(bytes.begin(), bytes.end(), k.begin());
  return k;
}

TEST(KadKeyTest, PositionIsSha256OfTheBytes) {
  // SHA-256("abc"), FIPS 180-2 appendix B.1.
  const core::Bytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(core::HexEncode(KeyOf(abc)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(KadKeyTest, CommonPrefixLengthTable) {
  const std::string zero(64, '0');
  struct Case {
    const char* name;
    std::string a, b;
    size_t cpl;
  };
  // Each hex digit is four bits. "01" is 0000 0001, so seven bits match zero before the first
  // difference; "0080" has a whole zero byte and then a set bit, giving 8 and taking the count
  // across a byte boundary.
  const Case cases[] = {
      {"equal", zero, zero, 256},
      {"first bit differs", zero, "8" + zero.substr(1), 0},
      {"eighth bit differs", zero, "01" + zero.substr(2), 7},
      {"ninth bit differs", zero, "0080" + zero.substr(4), 8},
      {"last bit differs", zero, zero.substr(1) + "1", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CommonPrefixLength(FromHex(c.a), FromHex(c.b)), c.cpl);
    // Swapping the arguments must not change the length.
    EXPECT_EQ(CommonPrefixLength(FromHex(c.b), FromHex(c.a)), c.cpl);
  }
}

TEST(KadKeyTest, DistanceOrdersByXor) {
  // With an all-zero target the XOR distance is the key itself, so `near` lies at 3 and `far` has
  // its second-highest bit set.
  const KadKey target = FromHex(std::string(64, '0'));
  const KadKey near = FromHex(std::string(63, '0') + "3");
  const KadKey far = FromHex("4" + std::string(63, '0'));
  EXPECT_TRUE(Closer(target, near, far));
  EXPECT_FALSE(Closer(target, far, near));
  // The comparison is strict: a key is not closer than itself.
  EXPECT_FALSE(Closer(target, near, near));
  EXPECT_EQ(Distance(near, near), KadKey{});
  // The two keys have no set bit in common, so XOR keeps both the leading 4 and the final 3.
  EXPECT_EQ(core::HexEncode(Distance(near, far)), "4" + std::string(62, '0') + "3");
}

}  // namespace
}  // namespace zelk::libp2p::kad
