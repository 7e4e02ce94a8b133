#include "platform/core/sha256_pair.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zelk::core {
namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// Every length whose padding takes one block or two, block boundaries, and leaf and parent
// sizes, each against the one-at-a-time digest.
TEST(Sha256PairTest, MatchesSingleDigests) {
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 200; ++n) sizes.push_back(n);
  for (size_t n : {255, 256, 257, 1000, 4095, 4096, 4097, 65536 + 55, 1 << 20}) sizes.push_back(n);
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    const auto a = Pattern(n, 1);
    const auto b = Pattern(n, 2);
    Sha256Digest got_a, got_b, want_a, want_b;
    Sha256PairInto(a.data(), b.data(), n, got_a, got_b);
    Sha256Into(a.data(), n, want_a);
    Sha256Into(b.data(), n, want_b);
    EXPECT_EQ(got_a, want_a);
    EXPECT_EQ(got_b, want_b);
  }
}

TEST(Sha256PairTest, EmptyInputsWithoutStorage) {
  // An empty vector or view has no storage: its data pointer may be null.
  Sha256Digest x, y, want;
  Sha256PairInto(nullptr, nullptr, 0, x, y);
  Sha256Into("", 0, want);
  EXPECT_EQ(x, want);
  EXPECT_EQ(y, want);
}

TEST(Sha256PairTest, SameInputTwice) {
  const auto a = Pattern(4096, 3);
  Sha256Digest x, y, want;
  Sha256PairInto(a.data(), a.data(), a.size(), x, y);
  Sha256Into(a.data(), a.size(), want);
  EXPECT_EQ(x, want);
  EXPECT_EQ(y, want);
}

TEST(Sha256PairTest, KnownDigest) {
  const char* abc = "abc";
  Sha256Digest x, y;
  Sha256PairInto(abc, abc, 3, x, y);
  const Sha256Digest want = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                             0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                             0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(x, want);
  EXPECT_EQ(y, want);
}

}  // namespace
}  // namespace zelk::core
