// The module's counters, raw big-endian values with no record form:
//   0x89  u64, 8 bytes: the last intent counter handed out (absent: 0, so the first is 1).
//         One counter serves intent ids and upload-session ids.
//   0x8A  u32, 4 bytes: the miner id high-water mark, the highest miner id handed out or
//         stored (absent: 0). The miner write raises it, so no stored id is handed out again.
//   0xCA  u32, 4 bytes: the number of miner records, written from genesis on and raised by
//         the miner write that adds a record (records are never removed). A chain begun
//         without it has none, and every reader then does without it.
// Numbers are handed out in execution order.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

// Stores and gives the next intent counter. "counter exhausted", writing nothing, when the
// stored number is 2^64 - 1 or its value is not 8 bytes wide (an empty value counts as 0).
core::Result<uint64_t> NextIntentCounter(const Keeper& k, chain::Context& ctx);

// The high-water mark; 0 when absent. A value of another width than 4 bytes fails with
// "miner record is invalid: miner ID counter width %d, want 4" (wrapping the base error).
core::Result<uint32_t> minerHighWater(const Keeper& k, chain::Context& ctx);
core::Status setMinerHighWater(const Keeper& k, chain::Context& ctx, uint32_t mark);
// The number of miner records; nothing when not kept. Another width than 4 bytes fails as the
// high-water mark does ("miner count width %d, want 4").
core::Result<std::optional<uint32_t>> minerCount(const Keeper& k, chain::Context& ctx);
core::Status setMinerCount(const Keeper& k, chain::Context& ctx, uint32_t count);
// Stores and gives mark + 1. "counter exhausted", writing nothing, at 2^32 - 1; the mark's
// reader's error unchanged.
core::Result<uint32_t> NextMinerID(const Keeper& k, chain::Context& ctx);

}  // namespace zelk::storage::keeper
