// The finalisation of an uploaded intent together with the settlement of its locked fee, as
// one change: the economics adapter settles the fee (permanent reserve, beneficiary shares,
// the miner pool booked for release), the storage is finalised (finalize_storage.h), the
// intent records the fee as paid, and a session-backed intent gives back its session slot.
// All in one branch of the context, written only when every step succeeded; the settlement's
// events reach the context with it.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/upload/finalize/finalize_economics.h"

namespace zelk::storage::keeper {

// Finalises `intent_id` at `now` with `source` and `economics`; afterwards the intent shows
// LockedFee 0, PaidFee the settled amount and RefundedFee the refunded one. Without an
// economics adapter nothing is done: "storage economics adapter is unavailable: cannot settle
// the locked fee of intent %x", since finalising without settling would clear the intent's fee
// fields while the coins stay in escrow. Errors: "intent %x not found"; the settlement's and
// FinalizeStorage's unchanged; "finalized intent %x reload: found=%v err=%w"; the intent
// writer's and settleSessionIntent's unchanged. None of them is transient.
core::Result<FinalizeResult> finalizeWithEconomics(const Keeper& k, chain::Context& ctx,
                                                   const Hash& intent_id, uint8_t source,
                                                   int64_t now, const FinalizeEconomics& economics);

}  // namespace zelk::storage::keeper
