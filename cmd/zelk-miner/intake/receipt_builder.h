// The miner's receipt for a stored shard (legacysign::MinerReceipt): the upload document's
// identity of the shard, the miner's address, key and seal of the shard's commitment, valid
// for 1800 s, signed with the miner's key.
#pragma once

#include <chrono>
#include <string_view>

#include "cmd/zelk-miner/intake/upload_request.h"
#include "legacysign/receipt.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::miner {

class Miner;

inline constexpr int64_t kReceiptLifetimeSeconds = 1800;

// The commitment is the document's shard hash (as acceptance resolved it), or the bytes'
// sector commitment at the document's leaf size when it has none. Errors: "receipt sector
// commitment: %w", "receipt miner address: %w".
[[nodiscard]] core::Result<legacysign::MinerReceipt> BuildReceipt(
    const Miner& miner, core::ByteView shard, std::string_view cid, const UploadRequest& doc,
    std::chrono::system_clock::time_point now);

}  // namespace zelk::miner
