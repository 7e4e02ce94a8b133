// The release tranches of a deal's miner fee, under 0x9D + intent id + tranche number
// (keys/economics_keys.h; value: the DealReleaseTranche record).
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

}  // namespace zelk::storage::keeper
