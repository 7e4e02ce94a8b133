// The checks every served or fetched shard passes.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::p2pnet {

// The largest shard served or fetched: 64 MiB.
inline constexpr size_t kMaxShardSize = 64 * 1024 * 1024;

// 64 lower-case hex digits of the storage Merkle root over leaf-size pieces of the bytes
// (one leaf, the SHA-256 of nothing, for empty bytes).
std::string ShardCommitment(core::ByteView data, uint32_t leaf_size = 4096);

// Nil when the bytes match every value given. The hash may carry a leading "0x" (lower-case
// x only) and digits of either case. Errors:
//   "shard hash mismatch: got %s want %s"   (computed commitment, expected text)
//   "invalid shard cid: %w", "invalid shard cid multihash: %w"
//   "shard cid does not match content"      (digest not 32 bytes or not the SHA-256)
[[nodiscard]] core::Status VerifyShard(std::string_view hash, std::string_view cid,
                                       core::ByteView data);

// The lower-case hex digest of a CID's sha2-256 multihash. Errors: the CID errors above and
// "shard cid must be sha2-256, got code %d".
[[nodiscard]] core::Result<std::string> HashFromCID(std::string_view cid);

}  // namespace zelk::p2pnet
