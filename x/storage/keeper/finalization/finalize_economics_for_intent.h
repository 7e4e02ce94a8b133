// The economics frozen into a deal when it is finalised, worked out from the beneficiary
// shares, the release epoch and the permanent window, and the intent's locked fee:
//
//   reserve    = LockedFee x bps / (10000 + bps)  for a permanent intent whose policy has
//                PermanentReserveBPS bps > 0; else 0 (rounded down)
//   net        = LockedFee - reserve
//   miner pool = net - bpsOf(net, foundation) - bpsOf(net, validator) - bpsOf(net, retrieval)
//
// Each share is rounded down on its own, so the rounding remainders stay with the miners.
#pragma once

#include <cstdint>

#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/finalize/finalize_economics.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper {

// amount x bps / 10000, rounded down; 0 when bps is 0 or the amount is unset or not positive.
core::BigInt bpsOf(const Amount& amount, uint32_t bps);

// Errors around "finalize economics are invalid": "beneficiary shares exceed 10000 bps",
// "release epoch must be positive", "permanent window must be positive", "locked fee is
// negative", "miner pool is negative".
core::Result<FinalizeEconomics> FinalizeEconomicsForIntent(
    uint32_t foundation_share_bps, uint32_t validator_share_bps, uint32_t retrieval_share_bps,
    int64_t release_epoch_seconds, int64_t permanent_window_seconds, const Intent& intent);

}  // namespace zelk::storage::keeper
