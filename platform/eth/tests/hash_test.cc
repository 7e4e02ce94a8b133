#include "platform/eth/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/core/hex.h"
#include "platform/eth/keccak_permutation.h"

namespace zelk::eth {
namespace {

TEST(HashTest, EmptyInputDigest) {
  EXPECT_EQ(core::HexEncode(Keccak256({})),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

// The permutation of the all-zero state, as the Keccak team's intermediate values give it.
TEST(HashTest, ThePermutationOfTheZeroStateIsKeccaksOwn) {
  uint64_t state[25] = {};
  KeccakF1600(state);
  EXPECT_EQ(state[0], 0xF1258F7940E1DDE7ULL);
  EXPECT_EQ(state[1], 0x84D5CCF933C0478AULL);
  EXPECT_EQ(state[24], 0xEAF1FF7B5CECA249ULL);
}

// However the bytes are cut into parts (inside a block, at its 136-byte edge, across it, into
// empty parts), the digest is that of the bytes in one piece.
TEST(HashTest, PartsHashAsTheirBytesInOnePiece) {
  std::vector<uint8_t> bytes(700);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  struct Case {
    size_t size, first, second;
  };
  const Case cases[] = {{0, 0, 0},       {1, 0, 1},       {135, 135, 135}, {136, 0, 136},
                        {136, 135, 136}, {137, 136, 136}, {137, 1, 136},   {272, 136, 272},
                        {300, 100, 250}, {700, 137, 409}, {700, 0, 700},   {700, 3, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.size << " bytes cut at " << c.first << " and " << c.second);
    const core::ByteView all(bytes.data(), c.size);
    EXPECT_EQ(Keccak256Concat({all.first(c.first), all.subspan(c.first, c.second - c.first),
                               all.subspan(c.second)}),
              Keccak256(all));
  }
}

}  // namespace
}  // namespace zelk::eth
