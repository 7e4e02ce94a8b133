// The check a stored shard passes before the miner hands it out (GET /shards/{name} and the
// shard network's fetch protocol).
#pragma once

#include <string_view>

#include "cmd/zelk-miner/store/shard_store.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::miner {

// The bytes must match the hash and the CID the reader names (p2pnet::VerifyShard: the hash is
// the Merkle root of the shard's 4096-byte leaves). A shard of the flat legacy layout may
// instead be named by the SHA-256 of its whole content: the legacy import stores each block
// under the digest of the CID an older storage node kept it by. Errors are VerifyShard's.
[[nodiscard]] core::Status VerifyStoredShard(std::string_view hash, std::string_view cid,
                                             const ShardLocation& where, core::ByteView bytes);

}  // namespace zelk::miner
