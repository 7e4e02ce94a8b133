/*
 * Checks the Merkle tree built over leaf hashes, in which a level with an odd count pairs its last
 * node with itself. Small roots and paths are written out by hand, larger trees are compared with
 * a plain level-by-level climb, and paths from trees of many sizes are fed back to the verifier
 * with the root. ShardHash and SectorCommitment are tied to the same tree, whose leaves are then
 * the hashes of slices of the shard.
 */
#include "x/storage/types/rules/merkle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/sha256.h"
#include "x/storage/types/rules/errors.h"
#include "x/storage/types/rules/shard_hash.h"
#include "x/storage/types/rules/tests/test_bytes.h"

namespace zelk::storage {
namespace {

using testing::Filled;
using testing::Hex;
using testing::Sha;

// The parent is SHA-256 of the two children's lowercase hex text.
Hash P(const Hash& l, const Hash& r) { return Sha(Hex(l) + Hex(r)); }

const Hash kA = Sha("a"), kB = Sha("b"), kC = Sha("c"), kD = Sha("d"), kE = Sha("e");

TEST(MerkleTest, ParentHashesHexText) {
  EXPECT_EQ(Hex(MerkleParent(kA, kB)), Hex(P(kA, kB)));
  // Swapping the children gives another parent, so a verifier has to know on which side each
  // sibling stands.
  EXPECT_NE(MerkleParent(kA, kB), MerkleParent(kB, kA));
}

TEST(MerkleTest, RootOfNoLeaves) {
  // No leaves give a fixed root, not an error; BuildMerklePath does refuse an empty set.
  EXPECT_EQ(Hex(MerkleRoot({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(MerkleTest, RootsByHand) {
  struct Case {
    std::string name;
    std::vector<Hash> leaves;
    Hash want;
  };
  // A single leaf is its own root and is not hashed again. With five leaves the pairing with
  // itself happens twice: e pairs with e, and one level up P(e, e) pairs with itself, so the right
  // half is made of e alone.
  const std::vector<Case> cases = {
      {"one", {kA}, kA},
      {"two", {kA, kB}, P(kA, kB)},
      {"three", {kA, kB, kC}, P(P(kA, kB), P(kC, kC))},
      {"four", {kA, kB, kC, kD}, P(P(kA, kB), P(kC, kD))},
      {"five", {kA, kB, kC, kD, kE}, P(P(P(kA, kB), P(kC, kD)), P(P(kE, kE), P(kE, kE)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept for comparison, since a root computed by folding the levels in place would overwrite
    // the caller's leaves.
    std::vector<Hash> before = c.leaves;
    EXPECT_EQ(Hex(MerkleRoot(c.leaves)), Hex(c.want));
    EXPECT_EQ(c.leaves, before);
  }
}

TEST(MerkleTest, ShardHashLeaves) {
  struct Case {
    std::string name;
    size_t size;
  };
  // These sizes give 1, 1, 1, 2 and 4 leaves.
  for (Case c : {Case{"empty", 0}, Case{"one byte", 1}, Case{"one leaf", 4096},
                 Case{"4097", 4097}, Case{"three and a bit", 3 * 4096 + 5}}) {
    SCOPED_TRACE(c.name);
    core::Bytes shard(c.size);
    for (size_t i = 0; i < shard.size(); ++i) shard[i] = static_cast<uint8_t>(i * 31 + 7);
    std::vector<Hash> leaves;
    // An empty shard still counts as one leaf, the hash of no bytes; the loop below adds none for
    // it.
    if (shard.empty()) leaves.push_back(core::Sha256({}));
    for (size_t off = 0; off < shard.size(); off += 4096) {
      // The last leaf is hashed at its real length, without padding: 4097 bytes give leaves of
      // 4096 bytes and 1 byte.
      size_t len = std::min<size_t>(4096, shard.size() - off);
      leaves.push_back(core::Sha256(core::ByteView(shard).subspan(off, len)));
    }
    Hash want;
    // Spells out only the trees that the sizes above produce; a new size with three leaves would
    // reach the failing default until its case is added.
    switch (leaves.size()) {
      case 1: want = leaves[0]; break;
      case 2: want = P(leaves[0], leaves[1]); break;
      case 4: want = P(P(leaves[0], leaves[1]), P(leaves[2], leaves[3])); break;
      default: FAIL() << leaves.size();
    }
    EXPECT_EQ(Hex(ShardHash(shard)), Hex(want));
    auto got_leaves = LeafHashes(shard, 4096);
    ASSERT_TRUE(got_leaves.has_value()) << got_leaves.error().Text();
    EXPECT_EQ(*got_leaves, leaves);
    auto commitment = SectorCommitment(shard, 4096);
    ASSERT_TRUE(commitment.has_value()) << commitment.error().Text();
    // This equality holds because ShardHash cuts the shard at 4096 bytes; the next test covers the
    // commitment at another leaf size.
    EXPECT_EQ(*commitment, ShardHash(shard));
  }
  core::Bytes one_leaf(4096, 0x5c);
  EXPECT_EQ(ShardHash(one_leaf), core::Sha256(one_leaf));
}

TEST(MerkleTest, SectorCommitmentAtOtherLeafSize) {
  core::Bytes shard(2500);
  for (size_t i = 0; i < shard.size(); ++i) shard[i] = static_cast<uint8_t>(i);
  core::ByteView v(shard);
  // 2500 bytes at 1024 per leaf give leaves of 1024, 1024 and 452 bytes, and the third is paired
  // with itself.
  Hash l0 = core::Sha256(v.subspan(0, 1024)), l1 = core::Sha256(v.subspan(1024, 1024)),
       l2 = core::Sha256(v.subspan(2048));
  auto commitment = SectorCommitment(shard, 1024);
  ASSERT_TRUE(commitment.has_value()) << commitment.error().Text();
  EXPECT_EQ(Hex(*commitment), Hex(P(P(l0, l1), P(l2, l2))));
}

// A leaf size of 0 is the caller's input, so it is refused as an error value.
TEST(MerkleTest, LeafSizeZeroIsRefused) {
  // The empty shard is included because it could be answered as a single leaf without any
  // division; the leaf size must be refused there too.
  for (size_t size : {size_t{0}, size_t{1}, size_t{5000}}) {
    SCOPED_TRACE(size);
    const core::Bytes shard(size, 0x11);
    auto leaves = LeafHashes(shard, 0);
    ASSERT_FALSE(leaves.has_value());
    EXPECT_TRUE(leaves.error().Is(KindOf(RulesReason::kLeafSizeZero)));
    EXPECT_EQ(leaves.error().Text(), "leaf size must be positive");
    auto commitment = SectorCommitment(shard, 0);
    ASSERT_FALSE(commitment.has_value());
    EXPECT_TRUE(commitment.error().Is(KindOf(RulesReason::kLeafSizeZero)));
  }
}

TEST(MerkleTest, PathOverThreeLeaves) {
  std::vector<Hash> leaves = {kA, kB, kC};
  // Leaf c has no right neighbour, so its first sibling is c itself. The path runs from the leaf
  // level upward and leaves out the root.
  auto path = BuildMerklePath(leaves, 2);
  ASSERT_TRUE(path.has_value());
  ASSERT_EQ(path->size(), 2u);
  EXPECT_EQ(Hex((*path)[0]), Hex(kC));
  EXPECT_EQ(Hex((*path)[1]), Hex(P(kA, kB)));
  auto p0 = BuildMerklePath(leaves, 0);
  ASSERT_TRUE(p0.has_value());
  EXPECT_EQ(*p0, (std::vector<Hash>{kB, P(kC, kC)}));
  // A single leaf is already the root, so it has no siblings.
  auto single = BuildMerklePath(std::vector<Hash>{kA}, 0);
  ASSERT_TRUE(single.has_value());
  EXPECT_TRUE(single->empty());
}

TEST(MerkleTest, PathErrors) {
  struct Case {
    std::vector<Hash> leaves;
    int64_t index;
    std::string error;
  };
  // The index is signed, so -1 is reported as -1 and not as a huge number. An empty set has its
  // own text, since no index could be in range.
  const std::vector<Case> cases = {
      {{}, 0, "merkle path: empty leaf set"},
      {{kA, kB, kC}, 3, "merkle path: leaf index 3 out of range [0,3)"},
      {{kA, kB, kC}, -1, "merkle path: leaf index -1 out of range [0,3)"},
      {{kA}, 1, "merkle path: leaf index 1 out of range [0,1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto got = BuildMerklePath(c.leaves, c.index);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

TEST(MerkleTest, VerifyPaths) {
  EXPECT_TRUE(VerifyMerkleProof(0, {}, kA, kA));
  // Without siblings only the leaf and the root are compared, so the index plays no part.
  EXPECT_TRUE(VerifyMerkleProof(12345, {}, kA, kA));
  EXPECT_FALSE(VerifyMerkleProof(0, {}, kA, kB));
  // Hand-built: leaf c at index 2 of three leaves.
  Hash root3 = P(P(kA, kB), P(kC, kC));
  std::vector<Hash> path = {kC, P(kA, kB)};
  EXPECT_TRUE(VerifyMerkleProof(2, path, root3, kC));
  // Two siblings use up the two low bits of the index, which choose the sides; bits 2 and 31, set
  // here, change nothing.
  EXPECT_TRUE(VerifyMerkleProof(2 | (1u << 2) | (1u << 31), path, root3, kC));
  // Index 3 also verifies: c is paired with itself. Index 0 puts the siblings on the wrong side.
  EXPECT_TRUE(VerifyMerkleProof(3, path, root3, kC));
  EXPECT_FALSE(VerifyMerkleProof(0, path, root3, kC));
  EXPECT_FALSE(VerifyMerkleProof(2, path, root3, kA));
  for (size_t n = 1; n <= 9; ++n) {
    std::vector<Hash> leaves;
    for (size_t i = 0; i < n; ++i) leaves.push_back(Sha(std::to_string(i)));
    Hash root = MerkleRoot(leaves);
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(std::to_string(n) + "/" + std::to_string(i));
      auto p = BuildMerklePath(leaves, static_cast<int64_t>(i));
      ASSERT_TRUE(p.has_value());
      // Becomes the number of levels above the leaves, the smallest depth with 2^depth >= n: 0 for
      // one leaf, 3 for five.
      size_t depth = 0;
      while ((size_t{1} << depth) < n) ++depth;
      EXPECT_EQ(p->size(), depth);
      EXPECT_TRUE(VerifyMerkleProof(static_cast<uint32_t>(i), *p, root, leaves[i]));
      EXPECT_TRUE(VerifyMerkleProof(static_cast<uint32_t>(i | (1u << depth)), *p, root, leaves[i]));
    }
  }
}

TEST(MerkleTest, PathsOfSeveralLeavesMatchOnePathEach) {
  for (size_t n = 1; n <= 9; ++n) {
    std::vector<Hash> leaves;
    for (size_t i = 0; i < n; ++i) leaves.push_back(Sha("leaf" + std::to_string(i)));
    // Every index, then the last, the first and the last again: order and repeats are kept.
    std::vector<int64_t> indices;
    for (size_t i = 0; i < n; ++i) indices.push_back(static_cast<int64_t>(i));
    indices.insert(indices.end(), {static_cast<int64_t>(n - 1), 0, static_cast<int64_t>(n - 1)});
    SCOPED_TRACE(n);
    // One call serves all the indices, and result j must belong to indices[j]. The single-path
    // function, checked by hand above, is the yardstick.
    auto paths = BuildMerklePaths(leaves, indices);
    ASSERT_TRUE(paths.has_value());
    ASSERT_EQ(paths->size(), indices.size());
    for (size_t j = 0; j < indices.size(); ++j) {
      auto one = BuildMerklePath(leaves, indices[j]);
      ASSERT_TRUE(one.has_value());
      EXPECT_EQ((*paths)[j], *one) << "index " << indices[j];
    }
  }
  const std::vector<int64_t> none;
  // Asking for no paths is a success with an empty list, not an error.
  auto empty = BuildMerklePaths(std::vector<Hash>{kA}, none);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// The path of leaf `index` climbing the whole tree level by level, as the rule reads.
std::vector<Hash> PathByLevels(std::vector<Hash> level, size_t index) {
  // The level is the function's own copy, so it can be replaced on the way up while the caller's
  // leaves stay whole for the next index.
  std::vector<Hash> path;
  while (level.size() > 1) {
    // Flipping the low bit gives the sibling, so 4 and 5 name each other. When that position is
    // past the end, the node stands in for its own sibling.
    path.push_back(level[(index ^ 1) < level.size() ? index ^ 1 : index]);
    std::vector<Hash> up;
    for (size_t i = 0; i < level.size(); i += 2) {
      up.push_back(P(level[i], level[i + 1 < level.size() ? i + 1 : i]));
    }
    level = std::move(up);
    // Nodes 2k and 2k + 1 share the parent k, so both 4 and 5 move on to 2.
    index /= 2;
  }
  return path;
}

TEST(MerkleTest, PathsOfLargeTreesAreThoseOfTheWholeTree) {
  // Trees of several hundred leaves and more, whose last part is short or whole, and leaves at
  // their edges, in and around their last part.
  for (size_t n : {255u, 256u, 257u, 511u, 512u, 513u, 700u, 1024u, 1025u, 1279u, 4097u}) {
    SCOPED_TRACE(n);
    std::vector<Hash> leaves;
    for (size_t i = 0; i < n; ++i) leaves.push_back(Sha("leaf" + std::to_string(i)));
    std::vector<int64_t> indices;
    // The fixed indices lie at the start and around 256, the others in the middle and at the end
    // of the tree. Index 0 comes twice, to have a repeat in a large tree as well.
    for (size_t i : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{257}, n / 2, n - 2,
                     n - 1, size_t{0}}) {
      // A tree of 255 leaves has no index 255, and one index out of range would make the whole
      // call fail.
      if (i < n) indices.push_back(static_cast<int64_t>(i));
    }
    auto paths = BuildMerklePaths(leaves, indices);
    ASSERT_TRUE(paths.has_value());
    ASSERT_EQ(paths->size(), indices.size());
    const Hash root = MerkleRoot(leaves);
    for (size_t j = 0; j < indices.size(); ++j) {
      const auto index = static_cast<size_t>(indices[j]);
      EXPECT_EQ((*paths)[j], PathByLevels(leaves, index)) << "index " << index;
      EXPECT_TRUE(VerifyMerkleProof(static_cast<uint32_t>(index), (*paths)[j], root, leaves[index]));
    }
  }
}

TEST(MerkleTest, PathsNameTheFirstIndexOutOfRange) {
  const std::vector<Hash> leaves = {kA, kB, kC};
  // Both 5 and -1 are out of range; the error names 5 because it comes first in the list, and the
  // valid index 1 before it yields no partial result.
  const std::vector<int64_t> indices = {1, 5, -1};
  auto got = BuildMerklePaths(leaves, indices);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "merkle path: leaf index 5 out of range [0,3)");
  auto no_leaves = BuildMerklePaths({}, indices);
  ASSERT_FALSE(no_leaves.has_value());
  EXPECT_EQ(no_leaves.error().Text(), "merkle path: empty leaf set");
}

}  // namespace
}  // namespace zelk::storage
