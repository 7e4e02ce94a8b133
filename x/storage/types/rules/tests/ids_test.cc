/*
 * Rebuilds the preimages of the intent id and the upload session id byte by byte, so a change of
 * field order, width or byte order fails. It also pins the length limit on an intent's chain id,
 * which session ids do not share.
 */
#include "x/storage/types/rules/ids.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/sha256.h"
#include "x/storage/types/rules/tests/test_bytes.h"

namespace zelk::storage {
namespace {

using testing::Filled;
using testing::Hex;
using testing::Put;
using testing::PutBE;
using testing::PutRaw;

TEST(IdsTest, IntentIdLayout) {
  Address owner;
  owner.fill(0x11);
  Hash root = Filled(0x22);
  std::string chain(64, 'c');
  core::Bytes p;
  Put(p, "ostrel/storage/intent-id");
  // The chain's length goes before it. The fixed bytes are 24 + 2 + 20 + 32 + 8 + 8 = 94.
  PutBE(p, chain.size(), 2);
  Put(p, chain);
  PutRaw(p, owner);
  PutRaw(p, root);
  PutBE(p, 77, 8);
  PutBE(p, 9, 8);
  ASSERT_EQ(p.size(), 94u + 64u);
  auto id = IntentID(chain, 77, 9, owner, root);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(Hex(*id), Hex(core::Sha256(p)));
}

TEST(IdsTest, IntentIdChainIdLength) {
  Address owner{};
  Hash root{};
  for (size_t len : {size_t{0}, size_t{65}}) {
    SCOPED_TRACE(len);
    auto id = IntentID(std::string(len, 'x'), 1, 1, owner, root);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().Text(), "chain id must be 1..64 bytes");
  }
  EXPECT_TRUE(IntentID("z", 1, 1, owner, root).has_value());
}

TEST(IdsTest, UploadSessionIdLayout) {
  Address owner;
  owner.fill(0x5a);
  for (std::string chain : {std::string(), std::string("zelk-testnet-v2"), std::string(100, 'q')}) {
    SCOPED_TRACE(chain);
    core::Bytes p;
    Put(p, "ostrel/storage/session-id");
    // One zero byte follows the tag, so the fixed part is 25 + 1 + 8 + 20 = 54. The chain has no
    // length here, but the owner after it is always 20 bytes.
    p.push_back(0);
    PutBE(p, 0x0102030405060708ull, 8);
    Put(p, chain);
    PutRaw(p, owner);
    ASSERT_EQ(p.size(), 54u + chain.size());
    EXPECT_EQ(Hex(UploadSessionID(chain, 0x0102030405060708ull, owner)), Hex(core::Sha256(p)));
  }
}

}  // namespace
}  // namespace zelk::storage
