// Leaf counts, leaf proofs and sector commitments of shard bytes at a leaf size.
#include "cmd/zelk-miner/duties/proofs/leaf_proof.h"

#include <gtest/gtest.h>

#include "cmd/zelk-miner/duties/proofs/tests/proof_check.h"
#include "cmd/zelk-miner/store/hex_values.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::miner {
namespace {

using testing::ShardBytes;

// Holds the leaf count, the leaf hash and the path to one another: each leaf's hash is recomputed
// from its own byte range, and its path must lead to the root that SectorCommitmentHex gives for
// the same bytes.
TEST(LeafProofTest, EveryLeafProvesAgainstTheSectorCommitment) {
  // The sizes sit around leaf boundaries: a short last leaf (2500 = 1024 + 1024 + 452), an exact
  // fit, one byte over, whole multiples, and a single byte in a leaf of 1 MiB.
  struct Case {
    size_t size;
    uint32_t leaf_size;
    int64_t leaves;
  } cases[] = {
      {2500, 1024, 3}, {1024, 1024, 1}, {1025, 1024, 2}, {4096 * 5, 4096, 5},
      {4096 * 8 + 1, 4096, 9}, {1, 1 << 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes at " + std::to_string(c.leaf_size));
    const std::string shard = ShardBytes(c.size, 1);
    const auto data = core::AsBytes(shard);
    EXPECT_EQ(LeafCount(c.size, c.leaf_size), c.leaves);
    const auto root = Hash32FromHex(SectorCommitmentHex(data, c.leaf_size));
    ASSERT_TRUE(root.has_value());
    for (int64_t i = 0; i < c.leaves; ++i) {
      auto proof = MerkleProofForLeaf(data, c.leaf_size, i);
      ASSERT_TRUE(proof.has_value()) << proof.error().Text();
      const size_t from = static_cast<size_t>(i) * c.leaf_size;
      // The last leaf may be short: for 2500 bytes and i = 2, from is 2048 and len is min(1024,
      // 452) = 452.
      const size_t len = std::min<size_t>(static_cast<size_t>(c.leaf_size), c.size - from);
      EXPECT_EQ(proof->leaf, core::Sha256(data.subspan(from, len)));
      EXPECT_TRUE(storage::VerifyMerkleProof(static_cast<uint32_t>(i), proof->path, *root,
                                             proof->leaf));
    }
  }
}

TEST(LeafProofTest, SeveralLeavesAtOnceMatchOneAtATime) {
  const std::string shard = ShardBytes(4096 * 13 + 100, 2);
  const auto data = core::AsBytes(shard);
  // The shard has 14 leaves, number 13 being the 100-byte tail. The list is unsorted and names 7
  // twice, so a result that was sorted or had duplicates merged would fail the comparison below.
  const std::vector<int64_t> indices = {13, 0, 7, 7, 12};
  auto all = MerkleProofsForLeaves(data, 4096, indices);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), indices.size());
  for (size_t j = 0; j < indices.size(); ++j) {
    auto one = MerkleProofForLeaf(data, 4096, indices[j]);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ((*all)[j].leaf, one->leaf);
    EXPECT_EQ((*all)[j].path, one->path);
  }
}

TEST(LeafProofTest, AZeroByteShardHasOneLeafOfNothing) {
  const std::string empty_digest =
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(LeafCount(0, 4096), 1);
  // A leaf size of 0 or less must return before the division, where 0 would divide by zero and -1
  // would turn into a huge unsigned step.
  EXPECT_EQ(LeafCount(100, 0), 0);
  EXPECT_EQ(LeafCount(100, -1), 0);
  // With a single leaf the leaf hash is itself the root, so the path is empty and the commitment
  // equals the leaf.
  auto proof = MerkleProofForLeaf({}, 4096, 0);
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(core::HexEncode(proof->leaf), empty_digest);
  EXPECT_TRUE(proof->path.empty());
  EXPECT_EQ(SectorCommitmentHex({}, 4096), empty_digest);
}

TEST(LeafProofTest, IndicesOutsideTheLeaves) {
  const std::string shard = ShardBytes(2500, 3);
  // 2500 bytes at 1024 make leaves 0 to 2, so 3 is the first index refused. 4294967295 must stay a
  // large 64-bit number and not wrap to -1. Leaf size 0 fails in the hashing, before its index is
  // looked at.
  struct Case {
    uint32_t leaf_size;
    int64_t index;
    const char* error;
  } cases[] = {
      {1024, 3, "leaf index 3 out of range [0, 3)"},
      {1024, -1, "leaf index -1 out of range [0, 3)"},
      {1024, 4294967295, "leaf index 4294967295 out of range [0, 3)"},
      {0, 0, "leaf size must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto proof = MerkleProofForLeaf(core::AsBytes(shard), c.leaf_size, c.index);
    ASSERT_FALSE(proof.has_value());
    EXPECT_EQ(proof.error().Text(), c.error);
  }
  // One bad index fails the whole call, even with good ones on both sides of it.
  const std::vector<int64_t> second_bad = {1, 9, 2};
  auto many = MerkleProofsForLeaves(core::AsBytes(shard), 1024, second_bad);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().Text(), "leaf index 9 out of range [0, 3)");
}

}  // namespace
}  // namespace zelk::miner
