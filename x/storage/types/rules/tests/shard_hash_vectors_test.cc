// Shard hashes against testing/vectors/shard_hash/shard_hash.json, computed with python3's
// hashlib from the tree's definition, and against a plain level-by-level fold here: sizes on
// both sides of the runs of leaves that are hashed on several threads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/sha256.h"
#include "testing/vectors/vector_file.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"
#include "x/storage/types/rules/tests/test_bytes.h"

namespace zelk::storage {
namespace {

using testing::Hex;

core::Bytes VectorShard(size_t size) {
  core::Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 31 + i / 4096) % 251);
  return out;
}

// One leaf at a time, one parent at a time.
Hash PlainShardHash(core::ByteView shard, size_t leaf) {
  if (shard.empty()) return core::Sha256({});
  std::vector<Hash> level;
  for (size_t at = 0; at < shard.size(); at += leaf) {
    level.push_back(core::Sha256(shard.subspan(at, std::min(leaf, shard.size() - at))));
  }
  while (level.size() > 1) {
    std::vector<Hash> next;
    for (size_t i = 0; i < level.size(); i += 2) {
      next.push_back(MerkleParent(level[i], i + 1 < level.size() ? level[i + 1] : level[i]));
    }
    level = std::move(next);
  }
  return level[0];
}

TEST(ShardHashVectorsTest, MatchHashlib) {
  const nlohmann::json& cases = vectors::VectorFile("testing/vectors/shard_hash/shard_hash.json");
  ASSERT_TRUE(cases.is_array());
  ASSERT_GE(cases.size(), 8u);
  for (const auto& c : cases) {
    const size_t size = c.at("size").get<size_t>();
    SCOPED_TRACE(size);
    const core::Bytes shard = VectorShard(size);
    EXPECT_EQ(Hex(ShardHash(shard)), c.at("root").get<std::string>());
    auto commitment = SectorCommitment(shard, 4096);
    ASSERT_TRUE(commitment.has_value());
    EXPECT_EQ(Hex(*commitment), c.at("root").get<std::string>());
  }
}

// Leaf sizes other than 4096 and leaf counts around powers of two and the 256-leaf runs.
TEST(ShardHashVectorsTest, MatchesPlainFold) {
  struct Case {
    uint32_t leaf;
    size_t leaves;
    size_t extra;  // bytes past the whole leaves
  };
  const Case cases[] = {{64, 1, 0},    {64, 2, 0},    {64, 3, 1},     {64, 255, 0},
                        {64, 256, 0},  {64, 257, 0},  {64, 511, 63},  {64, 512, 0},
                        {64, 513, 0},  {64, 768, 1},  {64, 1024, 0},  {64, 1025, 0},
                        {100, 700, 7}, {4096, 3, 0}, {4096, 300, 9}, {1, 2049, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.leaf << " x " << c.leaves << " + " << c.extra);
    const core::Bytes shard = VectorShard(c.leaf * c.leaves + c.extra);
    auto commitment = SectorCommitment(shard, c.leaf);
    ASSERT_TRUE(commitment.has_value());
    EXPECT_EQ(Hex(*commitment), Hex(PlainShardHash(shard, c.leaf)));
    auto leaves = LeafHashes(shard, c.leaf);
    ASSERT_TRUE(leaves.has_value());
    ASSERT_EQ(leaves->size(), c.leaves + (c.extra ? 1 : 0));
    EXPECT_EQ(Hex(MerkleRoot(*leaves)), Hex(*commitment));
  }
}

}  // namespace
}  // namespace zelk::storage
