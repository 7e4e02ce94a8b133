#include "platform/eth/hash.h"

#include <gtest/gtest.h>

#include "platform/core/hex.h"

namespace zelk::eth {
namespace {

TEST(HashTest, EmptyInputDigests) {
  EXPECT_EQ(core::HexEncode(Sha256({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(core::HexEncode(Keccak256({})),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

}  // namespace
}  // namespace zelk::eth
