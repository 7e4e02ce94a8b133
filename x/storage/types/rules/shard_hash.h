// Leaf hashes, sector commitments and shard hashes of shard bytes.
//
// For a leaf size L, leaf i covers bytes [i*L, (i+1)*L) of the shard, the last leaf what
// remains (1..L bytes). A shard of n > 0 bytes has ceil(n / L) leaves; a zero-byte shard has
// one leaf hash, SHA-256 of nothing. The sector commitment at L is the MerkleRoot of the
// leaf hashes; the shard hash is the sector commitment at 4096 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr uint32_t kShardHashLeafSize = 4096;

// A leaf size of 0 fails with RulesReason::kLeafSizeZero ("leaf size must be positive").
[[nodiscard]] core::Result<std::vector<Hash>> LeafHashes(core::ByteView shard,
                                                         uint32_t leaf_size);
[[nodiscard]] core::Result<Hash> SectorCommitment(core::ByteView shard, uint32_t leaf_size);
// The hashes of the first out.size() leaves of `bytes` at `leaf_size` (> 0) into `out`, whole
// leaves in groups hashed side by side (core::Sha256ManyInto); out.size() must not exceed the ceil(size / leaf_size) leaves that
// `bytes` has. For callers that hash a shard piece by piece as it arrives.
void HashLeavesInto(core::ByteView bytes, uint32_t leaf_size, std::span<Hash> out);
// Hashes the leaves straight from shard, with one allocation for the leaf level.
Hash ShardHash(core::ByteView shard);

}  // namespace zelk::storage
