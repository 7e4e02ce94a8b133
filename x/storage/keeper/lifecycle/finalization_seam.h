// The pieces of finalisation that the lifecycle operations share with it: the economics frozen
// into a paid period, and the return of a session-backed intent's slot in its upload session.
// Finalisation itself (finalize/) is their home; the lifecycle code reaches them only through
// this header.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/base/keeper.h"
#include "x/storage/keeper/finalize/finalize_economics.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper {

// "finalize economics are invalid"
const core::Error& ErrFinalizeEconomicsInvalid();

// amount x bps / 10000 rounded down; 0 for bps 0 or an amount that is not positive.
core::BigInt bpsOf(const Amount& amount, uint32_t bps);

// The economics of the intent's LockedFee: a permanent reserve of LockedFee x bps / (10000 +
// bps) for a permanent deal with a reserve rate (0 otherwise), then the three beneficiary
// shares of the rest, the miner pool keeping the rounding remainders. Errors (around "finalize
// economics are invalid"): "beneficiary shares exceed 10000 bps", "release epoch must be
// positive", "permanent window must be positive", "locked fee is negative", "miner pool is
// negative".
core::Result<FinalizeEconomics> FinalizeEconomicsForIntent(
    uint32_t foundation_bps, uint32_t validator_bps, uint32_t retrieval_bps,
    int64_t release_epoch_seconds, int64_t permanent_window_seconds, const Intent& intent);

// Gives a session-backed intent's slot back once it is finalised or closed: the session's
// OpenIntents falls by one, and a session that expects no more intents is closed with its
// refunds ("ostrel.storage_upload_session_closed"). Writes into `ctx`; callers run it in a
// branch. Errors: "storage economics adapter is unavailable", "upload session not found: %x",
// "upload session record is invalid: session owner does not match intent", "...: finalized
// intent has no open session slot", the session store's and the closing's.
core::Status settleSessionIntent(const Keeper& k, chain::Context& ctx, int64_t now,
                                 const Hash& intent_id, const Intent& intent);

}  // namespace zelk::storage::keeper
