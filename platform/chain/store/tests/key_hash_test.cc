/*
 * Checks SipHash against known results, then KeyHash together with KeyEqual, which must agree:
 * keys that compare equal have to hash alike.
 */
#include <gtest/gtest.h>

#include "platform/chain/store/key_hash.h"

namespace zelk::chain {
namespace {

// The published SipHash-2-4 vectors: key 00 01 .. 0f, message 00 01 .. (n - 1).
TEST(KeyHashTest, SipHashMatchesThePublishedVectors) {
  // The 16 key bytes are read as two little-endian words, so bytes 00 to 07 become
  // 0x0706050403020100.
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  core::Bytes message;
  for (uint8_t i = 0; i < 64; ++i) message.push_back(i);
  const struct {
    size_t length;
    uint64_t hash;
  } cases[] = {{0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},
               {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL},
               {63, 0x958a324ceb064572ULL}};
  // SipHash takes 8-byte blocks: the lengths cover no input, a partial block, one exact block, and
  // full blocks with 7 bytes over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(SipHash(2, 4, k0, k1, core::ByteView(message).first(c.length)), c.hash);
  }
}

TEST(KeyHashTest, EqualKeysHashAlikeAndPrefixesDiffer) {
  const core::Bytes a{1, 2, 3}, same{1, 2, 3}, longer{1, 2, 3, 0};
  EXPECT_EQ(KeyHash{}(a), KeyHash{}(same));
  EXPECT_NE(KeyHash{}(a), KeyHash{}(longer));
  EXPECT_TRUE(KeyEqual{}(a, same));
  EXPECT_FALSE(KeyEqual{}(a, longer));
}

}  // namespace
}  // namespace zelk::chain
