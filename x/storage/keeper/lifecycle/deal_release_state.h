// The release state of a deal's miner fee: its tranches and the two time indexes that the
// fee release and the permanent subsidy sweeps walk.
//
//   0x9D | intent id | tranche number u32      37  record DealReleaseTranche
//   0x9A | next release time | intent id       41  marker 0x01 (deferred release index)
//   0x9B | next window start | intent id       41  marker 0x01 (permanent subsidy index)
//
// An intent's tranches are numbered 0 to ReleaseTrancheCount - 1 without gaps: finalisation
// writes tranche 0 and each paid renewal the next one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/base/keeper.h"
#include "x/storage/keeper/ports/found.h"
#include "x/storage/types/records/state_release.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

inline constexpr size_t kReleaseTrancheKeyLen = 37;
inline constexpr size_t kReleaseIndexKeyLen = 41;

// Encodes and writes the tranche, replacing any value there; the encoder's error, writing
// nothing.
core::Status SetDealReleaseTranche(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                   uint32_t index, const DealReleaseTranche& tranche);
// An absent value is found false; a stored one that does not decode is the decoder's error.
core::Result<Found<DealReleaseTranche>> GetDealReleaseTranche(const Keeper& k, chain::Context& ctx,
                                                              const Hash& intent_id,
                                                              uint32_t index);
// The intent's tranches 0 to ReleaseTrancheCount - 1 in order. A missing intent, a failed
// intent read or a missing tranche: "deal release tranche invariant is broken"; a tranche that
// does not decode: the decoder's error.
core::Result<std::vector<DealReleaseTranche>> dealReleaseTranches(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  const Hash& intent_id);
// Deletes tranches 0 to count - 1, then every deferred release and permanent subsidy index
// key of the intent (gathered first, deleted after each walk).
core::Status deleteDealReleaseState(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                    uint32_t count);
// No tranche row of the intent exists. Errors (all "deal release tranche invariant is
// broken"): "%w: tranche key length %d", "%w: %v" (a row that does not decode), the plain
// error for any well-formed row.
core::Status ensureNoDealReleaseTranches(const Keeper& k, chain::Context& ctx,
                                         const Hash& intent_id);

}  // namespace zelk::storage::keeper
