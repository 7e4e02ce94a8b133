// The shard digest a CID carries: a shard's CID is a CIDv1 whose multihash is the SHA-256 of
// the shard bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::miner {

// The lower-case hexadecimal SHA-256 digest of a CID text. Failures: "invalid shard cid: %w",
// "shard cid must be sha2-256, got code %d".
core::Result<std::string> HashFromCID(std::string_view cid);

}  // namespace zelk::miner
