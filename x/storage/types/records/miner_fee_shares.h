// The split of a deal's miner pool among the miners that hold its receipts, in proportion to
// their receipt counts: every miner but the highest id gets pool x count / total (remainder
// dropped); the highest id gets what is left, so the shares add up to the pool exactly.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/state_release.h"

namespace zelk::storage {

inline constexpr uint16_t kFeeSplitMaxReceipts = core::kMaxReceiptSlots;

// One share per miner in ascending miner id order, each with a set zero Released; the result
// meets the share rules of a tranche whose Total is the pool and whose Released is 0.
// Errors: "u128 overflow" (pool unset, negative or 2^128 or more), "invalid total receipt
// count for fee split" (total outside 1..900), "invalid miner count for fee split" (1..900
// entries), "fee split counts require nonzero miner IDs and receipt counts", "fee split counts
// do not sum to total receipts".
[[nodiscard]] core::Result<std::vector<DealReleaseShare>> MinerFeeShares(
    const Amount& pool, const std::map<uint32_t, uint16_t>& counts, uint16_t total);

}  // namespace zelk::storage
