// A deal's release tranches: each funded period of a deal (the first term, each renewal,
// each permanent subsidy window) as a record of the miners' portion and how much of it has
// been released, and the deferred release index that says when to visit a deal next.
//
//   0x9D | intent id | tranche number u32     the encoded DealReleaseTranche
//   0x9A | release time i64 | intent id       the marker 0x01: visit from this time on
//
// Tranches are numbered 0 .. ReleaseTrancheCount - 1 without gaps; a writer stores tranche n
// and raises the intent's count to n + 1 in the same branch. None of these opens a branch.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/base/keeper.h"
#include "x/storage/keeper/ports/found.h"
#include "x/storage/types/records/state_release.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// Encodes (the codec's checks, a positive epoch) and writes; nothing written on an error.
core::Status SetDealReleaseTranche(const Keeper& k, chain::Context& ctx, uint32_t tranche,
                                   const Hash& intent_id, const DealReleaseTranche& t);
// Absent: found false. Undecodable: found true with "decode deal release tranche %x/%d: %w".
core::Result<Found<DealReleaseTranche>> GetDealReleaseTranche(const Keeper& k,
                                                              chain::Context& ctx,
                                                              const Hash& intent_id,
                                                              uint32_t tranche);
// The intent's tranches in number order; the tranche-invariant error when the intent is
// absent or unreadable or a tranche below its count is missing.
core::Result<std::vector<DealReleaseTranche>> dealReleaseTranches(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  const Hash& intent_id);
// No error when the intent has no tranche row at all; "%w: tranche key length %d", "%w: %v"
// (a row that does not decode) or the bare tranche-invariant error otherwise.
core::Status ensureNoDealReleaseTranches(const Keeper& k, chain::Context& ctx,
                                         const Hash& intent_id);
// Deletes tranches 0 .. count - 1 and every row of the intent in the deferred release and
// permanent subsidy indexes.
core::Status deleteDealReleaseState(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                    uint32_t tranche_count);

// The part of `share` released by the end of window `window` of `windows`: 0 for a share of 0
// or less or no windows; the whole share from the last window on; else share x (k+1) / W.
core::BigInt deferredReleaseTarget(const core::BigInt& share, int64_t window, int64_t windows);

// The current window and the number of windows of a tranche at `now`, when it has one.
struct ReleaseWindow {
  int64_t current = 0;
  int64_t windows = 0;
};
std::optional<ReleaseWindow> currentReleaseWindow(const DealReleaseTranche& t, int64_t now);

}  // namespace zelk::storage::keeper
