#include "platform/eth/hash.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"

namespace zelk::eth {
namespace {

TEST(HashTest, EmptyInputDigest) {
  EXPECT_EQ(core::HexEncode(Keccak256({})),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

}  // namespace
}  // namespace zelk::eth
