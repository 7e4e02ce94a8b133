// A shard's two digests (shard_hash_rules.h), computed as its bytes arrive: the Merkle root of
// its 4096-byte leaves (its shard hash) and the SHA-256 of all its bytes (its raw CID), so a
// shard decoded piece by piece is hashed while its pieces are still in cache.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/sha256_stream.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::miner {

struct ShardDigests {
  std::string root_hex;    // ServedSectorRoot(shard, 4096)
  std::string sha256_hex;  // ServedShardDigest(shard)
};

class ShardHasher {
 public:
  // `size`: the shard's size, for the leaf list's room.
  explicit ShardHasher(size_t size);

  // The next bytes of the shard. Every piece but the last is a whole number of 4096-byte
  // leaves (the hasher keeps no partial leaf).
  void Update(core::ByteView piece);
  // The digests of everything given (of no bytes when nothing was: one empty leaf).
  ShardDigests Finish();

 private:
  std::vector<storage::Hash> leaves_;
  core::Sha256Stream whole_;
};

// Both digests of a shard held whole.
ShardDigests DigestsOf(core::ByteView shard);

}  // namespace zelk::miner
