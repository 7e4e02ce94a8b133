/*
 * Hashes a shard in one pass into two hex digests: the Merkle root over its fixed-size leaves and
 * the SHA-256 of all its bytes.
 */
#include "cmd/zelk-miner/core/shard_digests.h"

#include <algorithm>

#include "cmd/zelk-miner/core/shard_hash_rules.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/sha256_pair.h"
#include "x/storage/types/rules/merkle.h"

namespace zelk::miner {

ShardHasher::ShardHasher(size_t size) {
  const size_t leaf = static_cast<size_t>(kShardLeafSize);
  // Rounds up: one byte past a full leaf reserves two. An empty shard still gets the slot that
  // Finish fills.
  leaves_.reserve(std::max<size_t>(1, (size + leaf - 1) / leaf));
}

void ShardHasher::Update(core::ByteView piece) {
  const size_t leaf = static_cast<size_t>(kShardLeafSize);
  size_t at = 0;
  // Whole leaves two at a time (sha256_pair.h), the rest one by one.
  for (; at + 2 * leaf <= piece.size(); at += 2 * leaf) {
    leaves_.resize(leaves_.size() + 2);
    core::Sha256PairInto(piece.data() + at, piece.data() + at + leaf, leaf, leaves_.end()[-2],
                         leaves_.end()[-1]);
  }
  // A short tail becomes a leaf of its own and is not carried into the next call, so each piece
  // but the last must hold whole leaves or the root changes.
  for (; at < piece.size(); at += leaf) {
    core::Sha256Into(piece.data() + at, std::min(leaf, piece.size() - at), leaves_.emplace_back());
  }
  whole_.Update(piece);
}

ShardDigests ShardHasher::Finish() {
  // An empty shard has one leaf, the hash of no bytes.
  if (leaves_.empty()) leaves_.push_back(core::Sha256({}));
  return ShardDigests{core::HexEncode(storage::MerkleRoot(leaves_)),
                      core::HexEncode(whole_.Finish())};
}

ShardDigests DigestsOf(core::ByteView shard) {
  ShardHasher h(shard.size());
  h.Update(shard);
  return h.Finish();
}

}  // namespace zelk::miner
