// Paging through every forward active row of one miner (active_projection.h), in sequence
// order, for the readers that must reach the n-th active receipt of the network.
//
// The listing reports each row the index holds, whether or not its intent is still eligible;
// it never writes. A caller passes the returned cursor back while the page is full and the
// cursor moved; a page shorter than the limit is the last.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/upload/receipts/active_receipt.h"

namespace zelk::storage::keeper {

inline constexpr uint32_t kActiveReceiptListLimit = 256;

struct ActiveReceiptPage {
  std::vector<ActiveReceipt> rows;
  uint64_t next_cursor = 0;  // the sequence of the last row read; the cursor passed when none
  uint64_t total = 0;        // the miner's ActiveReceipts
};

// Up to `limit` rows of `miner_id` whose sequence is above `cursor`. A miner without active
// receipts, or the largest cursor, gives no rows without reading the index. Errors (around
// "active index invariant is broken" unless said): "active receipt limit must be between 1 and
// 256", "miner %d not found" (around "miner record is invalid"), "forward index shape or miner
// mismatch", "forward sequence did not advance", "active row points to a missing or foreign
// receipt", and the registry's and the store's.
core::Result<ActiveReceiptPage> ListActiveReceipts(const Keeper& k, chain::Context& ctx,
                                                   uint32_t miner_id, uint64_t cursor,
                                                   uint32_t limit);

}  // namespace zelk::storage::keeper
