// A shard's two digests (shard_hash_rules.h), computed as its bytes arrive: the Merkle root of
// its 4096-byte leaves (its shard hash) and the SHA-256 of all its bytes (its raw CID), so a
// shard decoded piece by piece is hashed while its pieces are still in cache.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/sha256_stream.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::miner {

struct ShardDigests {
  std::string root_hex;    // ServedSectorRoot(shard, 4096)
  std::string sha256_hex;  // ServedShardDigest(shard)
};

// With `buffer` given (the shard's own room, which must stay valid until Finish or the hasher's
// end) and a shard of kBesideBytes or more, the whole-shard digest runs on a thread of its own,
// following the pieces as they are given, while the leaves are hashed on the caller's: the two
// digests cost about the time of one. The pieces must then be the buffer's bytes from its start,
// one after another; a piece from elsewhere makes the hasher finish the whole-shard digest on the
// caller's thread from there on.
class ShardHasher {
 public:
  static constexpr size_t kBesideBytes = size_t{1} << 20;

  // `size`: the shard's size, for the leaf list's room.
  explicit ShardHasher(size_t size, const uint8_t* buffer = nullptr);
  ~ShardHasher();
  ShardHasher(ShardHasher&&) noexcept;
  ShardHasher& operator=(ShardHasher&&) noexcept;

  // The next bytes of the shard. Every piece but the last is a whole number of 4096-byte
  // leaves (the hasher keeps no partial leaf).
  void Update(core::ByteView piece);
  // The digests of everything given (of no bytes when nothing was: one empty leaf).
  ShardDigests Finish();

 private:
  struct Beside;
  // Waits for the thread to digest what it was given and takes its digest state back.
  void JoinBeside();

  std::vector<storage::Hash> leaves_;
  std::unique_ptr<core::Sha256Stream> whole_;
  std::unique_ptr<Beside> beside_;  // null once joined, or when not used
};

// Both digests of a shard held whole.
ShardDigests DigestsOf(core::ByteView shard);

}  // namespace zelk::miner
