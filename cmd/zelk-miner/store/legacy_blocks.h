// The one-off import of the shards a legacy storage node kept as <dir>/blocks/<cid>.block:
// each block whose CID carries a SHA-256 digest is copied to the flat layout of the shard
// store (shards/<digest>.bin), since no intent is known for it.
#pragma once

#include <string>

#include "cmd/zelk-miner/store/shard_store.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/http/cancel_token.h"

namespace zelk::miner {

// Entries of blocks/ in name order; only files ending in ".block" count. A block is skipped
// when its name is not a sha2-256 CID, the target exists already, or it cannot be read. Each
// copy is an atomic write, so a crash never leaves a part of a shard at the target (which a
// later import would skip as present). Fails with "read %s: %w" when blocks/ cannot be listed,
// with the cancel token's error when it ends, and with a failed write (the shards copied
// before it stay). Logs "legacy import: %d shards copied, %d skipped (dir %s)". The block
// contents are not checked against the CID.
core::Status ImportLegacyBlocks(const http::CancelToken& cancel, ShardStore& store,
                                os::FileSystem& fs, const std::string& dir,
                                const core::LogFn& log);

}  // namespace zelk::miner
