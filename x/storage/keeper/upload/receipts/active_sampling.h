// Sampling a miner's active receipts for challenges: a pass walks the miner's sequence space
// [0, limit) once, in a circle from a seeded start, at most 64 numbers per call, and gives the
// rows met whose receipt is still eligible at the time asked.
//
// The pass's position lives in the miner record (ActiveScanInitialized, ActiveScanLimit,
// ActiveScanStart, ActiveScanCursor): idle between passes (limit and start 0, the cursor where
// the last pass ended), in pass while a pass spans several calls. A call whose window covers
// the rest of the pass leaves it idle. Numbers given out during a pass wait for the next one,
// whose limit is the allocator at its first call.
//
// Sampling writes the miner record: it is not a read-only query. A failed call writes nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/upload/receipts/active_receipt.h"

namespace zelk::storage::keeper {

inline constexpr uint64_t kActiveScanWindow = 64;

// The first ordinal of a pass: the first 8 bytes (big-endian) of SHA-256(seed u64 | miner id
// u32), modulo `limit`. Precondition: limit > 0.
uint64_t activeScanSeedOrdinal(uint64_t seed, uint32_t miner_id, uint64_t limit);

struct ActiveSample {
  std::vector<ActiveReceipt> rows;
  uint64_t examined = 0;  // ordinals of the window, rows or not
};

// The next window of the miner's pass. Rows whose receipt is missing or another miner's, and
// rows of missing or ineligible intents, are skipped. Errors: "miner %d not found" (around
// "miner record is invalid"); around "active index invariant is broken": "miner %d has active
// receipts but no sequence allocator", "miner %d initialized scan has limit %d cursor %d start
// %d", "forward index shape %d at ordinal %d"; "miner %d active sequence allocator exhausted"
// (around "capacity counter overflow"); and the registry's and the store's.
core::Result<ActiveSample> sampleActiveReceipts(const Keeper& k, chain::Context& ctx,
                                                uint32_t miner_id, uint64_t seed, int64_t time);
// The same, without the count of ordinals examined.
core::Result<std::vector<ActiveReceipt>> SampleActiveReceipts(const Keeper& k, chain::Context& ctx,
                                                              uint32_t miner_id, uint64_t seed,
                                                              int64_t time);

}  // namespace zelk::storage::keeper
