// The economics frozen into a deal when it is finalised, worked out from the beneficiary
// shares, the release epoch and the permanent window, and the intent's locked fee:
//
//   reserve    = LockedFee x bps / (10000 + bps)  for a permanent intent whose policy has
//                PermanentReserveBPS bps > 0; else 0 (rounded down)
//   net        = LockedFee - reserve
//   miner pool = net - bpsOf(net, foundation) - bpsOf(net, validator) - bpsOf(net, retrieval)
//
// Each share is rounded down on its own, so the rounding remainders stay with the miners.
//
// The economics a deal is finalised with, whoever finalises it (its owner's message or the
// block's auto-finalisation): the beneficiary shares and windows of the intent's upload
// session (its frozen fee snapshot) for a session-backed intent, the economics policy's
// otherwise, applied to the intent's locked fee (FinalizeEconomicsForIntent above).
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/economics_keeper.h"
#include "x/storage/keeper/upload/finalize/finalize_economics.h"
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

// The shares and windows alone. Errors: "storage economics adapter is unavailable"; for a
// session-backed intent whose session is gone or has another owner, "finalize economics are
// invalid: frozen session policy is unavailable"; the session read's and FinalizePolicy's.
core::Result<FinalizePolicyTerms> DealFinalizeTerms(const Keeper& k, chain::Context& ctx,
                                                    const Intent& intent);
// The terms applied to the intent; FinalizeEconomicsForIntent's errors besides.
core::Result<FinalizeEconomics> DealFinalizeEconomics(const Keeper& k, chain::Context& ctx,
                                                      const Intent& intent);

}  // namespace zelk::storage::keeper
