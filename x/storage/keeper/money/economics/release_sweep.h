// The deferred release of the miners' share of deal fees: once per epoch, the due rows of the
// deferred release index are visited, each intent in a branch of its own, and whatever the
// schedules of its tranches make due at `now` leaves PendingMinerRelease and is accrued as a
// mining reward of the miner's address. Each visited intent that still has money left gets one
// new row at the earliest now + window length of its unfinished tranches.
//
// Event, one per payment: "ostrel.storage_miner_fee_released" (intent_id, miner_id, miner,
// amount_wei, tranche "i/n", window "k/W").
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

// The total released by the call; on an error, the total of the intents committed before it.
// Errors are listed with their texts in the implementation's comments of each step.
core::Result<core::BigInt> ReleaseDeferredMinerFees(const Keeper& k, chain::Context& ctx,
                                                    int64_t now);

}  // namespace zelk::storage::keeper
