// The release tranches of a deal's miner fee, under 0x9D + intent id + tranche number
// (keys/economics_keys.h; value: the DealReleaseTranche record), and the rows of the deferred
// release (0x9A) and permanent subsidy (0x9B) indexes that their sweeps move.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_release.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// Writes tranche `index` of the intent, replacing any value there; the encoder's error writes
// nothing.
core::Status SetDealReleaseTranche(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                   uint32_t index, const DealReleaseTranche& tranche);
// A value that does not decode: "decode deal release tranche %x/%d: %w".
core::Result<Found<DealReleaseTranche>> GetDealReleaseTranche(const Keeper& k, chain::Context& ctx,
                                                              const Hash& intent_id,
                                                              uint32_t index);
// No error when the intent has no tranche row at all. Otherwise every row is read and the error
// is around "deal release tranche invariant is broken": "tranche key length %d" for the first
// key of another width, the decoder's text for the first value that does not decode, the plain
// base error when every row is well formed.
core::Status ensureNoDealReleaseTranches(const Keeper& k, chain::Context& ctx,
                                         const Hash& intent_id);

// The sweeps move an intent's row of either index to a time its tranches do not tell (the
// deferred release one step after the block that paid, the subsidy to its next unpaid
// window), so each moved row is also listed under its intent (0xBE 0x05 | intent id | index
// prefix | time), where the intent's end finds it without walking the index.
//
// Writes the row of `index` (prefix::kDeferredRelease or kPermanentSubsidy) at `time` and its
// entry in the list.
core::Status SetMovedReleaseRow(const Keeper& k, chain::Context& ctx, uint8_t index, int64_t time,
                                const Hash& intent_id);
// Deletes a 41-byte row of either index and its entry in the list, if it has one.
core::Status DeleteReleaseRow(const Keeper& k, chain::Context& ctx, core::ByteView index_key);

}  // namespace zelk::storage::keeper
