// The shard hash rules of the upload intake and the shard route: a shard is named by the
// Merkle root over the SHA-256 digests of its 4096-byte leaves, as 64 lower-case hex digits;
// its raw CID is CIDv1(raw 0x55, multihash sha2-256 0x12 of the SHA-256 of all its bytes),
// written "b" + lower-case base32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/zelk-miner/store/shard_digests.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::miner {

inline constexpr int64_t kShardLeafSize = 4096;

struct ResolvedShardHash {
  std::string hash;  // 64 lower-case hex digits
  int64_t leaf_size = kShardLeafSize;
};

// Checks a claimed shard hash (any case, one "0x" allowed; empty adopts the computed one).
// A claim of the SHA-256 of the whole shard fails with "shard_hash must be the Merkle root of
// the shard's 4096-byte leaves (%s), not sha256 of the whole shard"; any other difference with
// "shard hash mismatch: got %s, want the 4096-byte-leaf Merkle root %s".
[[nodiscard]] core::Result<ResolvedShardHash> ResolveShardHash(std::string_view claimed,
                                                               core::ByteView shard);
// The same check against the shard's digests computed before (shard_digests.h).
[[nodiscard]] core::Result<ResolvedShardHash> ResolveShardHash(std::string_view claimed,
                                                               const ShardDigests& digests);

// The leaf digests at `leaf_size` (none for a size of 0 or less; one digest of nothing for no
// bytes), their Merkle root as hex ("" without leaves), and the whole shard's SHA-256 as hex.
std::vector<storage::Hash> ServedLeafHashes(core::ByteView data, int64_t leaf_size);
std::string ServedSectorRoot(core::ByteView data, int64_t leaf_size);
std::string ServedShardDigest(core::ByteView data);

// The raw CID of a hex digest; "" when the text is not hex.
std::string RawCIDForHash(std::string_view hex_digest);
std::string RawCIDForBytes(core::ByteView data);

// The value of a hex digit; "invalid hex digit %q" (the character in single quotes).
[[nodiscard]] core::Result<uint8_t> HexVal(char c);
// Blanks trimmed, one lower-case "0x" removed, an odd count of digits given a leading "0".
[[nodiscard]] core::Result<core::Bytes> HexDecodeLoose(std::string_view text);

}  // namespace zelk::miner
