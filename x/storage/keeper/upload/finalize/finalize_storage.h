// The finalisation of an uploaded intent into a live deal, without its money: the checks of
// the commit bookkeeping that the batch commits left (commit summary, pending activations,
// per-miner aggregates), the release of the miners' capacity reservations, the activation of
// every committed receipt that counts as active (active_projection.h), tranche 0 of the miner
// fee with its per-miner split, the deferred release, permanent subsidy and billing expiry
// index rows, and the intent marked finalised with active storage.
//
// Every check comes first and writes nothing; the writes go to one branch of the context,
// written last, so a failure leaves the store as it was. No event is emitted and no coin moves:
// the settlement of the locked fee is the caller's (finalize_with_economics.h).
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/upload/finalize/finalize_economics.h"

namespace zelk::storage::keeper {

// Finalises intent `intent_id` at `now` (Unix seconds) with `source` (1 the owner's message, 2
// the auto-finalize pass). Errors, in the order of the checks: "intent %x not found", "intent
// is already finalized", "intent is not ready to finalize", "finalize economics are invalid",
// "commit summary for %x not found", "intent is not ready to finalize" (coverage), around
// "pending activation facts do not match summary/aggregates": "%d facts, summary %d",
// "duplicate slot %d", "slot %d is not in the bitmap", then "capacity counter overflow",
// "miner %d aggregate %d facts %d"; "deal release tranche invariant is broken" (a tranche
// count, a tranche row, a distinct-miner count, an index row already there); "finalize
// economics are invalid: <split error>"; "miner %d not found"; "capacity counter overflow";
// "active index invariant is broken" with or without a detail; "shard ref count overflow";
// and the store's, the registry's and the decoders' unchanged.
core::Result<FinalizeResult> FinalizeStorage(const Keeper& k, chain::Context& ctx,
                                             const Hash& intent_id, uint8_t source, int64_t now,
                                             const FinalizeEconomics& economics);

}  // namespace zelk::storage::keeper
