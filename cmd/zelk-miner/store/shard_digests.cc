#include "cmd/zelk-miner/store/shard_digests.h"

#include <algorithm>
#include <span>

#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/shard_hash.h"

namespace zelk::miner {

ShardHasher::ShardHasher(size_t size) {
  const size_t leaf = static_cast<size_t>(kShardLeafSize);
  leaves_.reserve(std::max<size_t>(1, (size + leaf - 1) / leaf));
}

void ShardHasher::Update(core::ByteView piece) {
  const size_t leaf = static_cast<size_t>(kShardLeafSize);
  const size_t first = leaves_.size();
  leaves_.resize(first + (piece.size() + leaf - 1) / leaf);
  storage::HashLeavesInto(piece, static_cast<uint32_t>(leaf),
                          std::span<storage::Hash>(leaves_).subspan(first));
  whole_.Update(piece);
}

ShardDigests ShardHasher::Finish() {
  if (leaves_.empty()) leaves_.push_back(core::Sha256({}));
  return ShardDigests{core::HexEncode(storage::MerkleRoot(leaves_)),
                      core::HexEncode(whole_.Finish())};
}

ShardDigests DigestsOf(core::ByteView shard) {
  // Both digests piece by piece, so the whole-shard digest reads each piece while the leaf
  // hashing has left it in the cache: one pass over memory instead of two.
  constexpr size_t kPiece = size_t{16} * static_cast<size_t>(kShardLeafSize);
  ShardHasher h(shard.size());
  for (size_t at = 0; at < shard.size(); at += kPiece) {
    h.Update(shard.subspan(at, std::min(kPiece, shard.size() - at)));
  }
  return h.Finish();
}

}  // namespace zelk::miner
