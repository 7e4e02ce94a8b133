// The release state of a deal's miner fee: its tranches and the two time indexes that the
// fee release and the permanent subsidy sweeps walk.
//
//   0x9D | intent id | tranche number u32      37  record DealReleaseTranche
//   0x9A | next release time | intent id       41  marker 0x01 (deferred release index)
//   0x9B | next window start | intent id       41  marker 0x01 (permanent subsidy index)
//   0xBE 0x05 | intent id | 0x9A/0x9B | time   43  marker 0x01 (a row above a sweep moved)
//
// An intent's tranches are numbered 0 to ReleaseTrancheCount - 1 without gaps: finalisation
// writes tranche 0 and each paid renewal the next one. The single tranche's reader and writer
// are in state/release_tranches.h.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/state/release_tranches.h"
#include "x/storage/types/records/state_release.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

inline constexpr size_t kReleaseTrancheKeyLen = 37;
inline constexpr size_t kReleaseIndexKeyLen = 41;

// The intent's tranches 0 to ReleaseTrancheCount - 1 in order. A missing intent, a failed
// intent read or a missing tranche: "deal release tranche invariant is broken"; a tranche that
// does not decode: the decoder's error.
core::Result<std::vector<DealReleaseTranche>> dealReleaseTranches(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  const Hash& intent_id);
// Deletes tranches 0 to count - 1 and every deferred release and permanent subsidy row of the
// intent: those at each tranche's first release and window end, and those its sweeps moved
// (release_tranches.h), without walking either index. A tranche that does not decode: the
// decoder's error, before anything is deleted.
core::Status deleteDealReleaseState(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                    uint32_t count);

// The committed receipts of each miner that holds any for the intent, and their sum, from the
// miner-intent aggregates; the aggregates' reader's errors.
struct CommittedReceiptCounts {
  std::map<uint32_t, uint16_t> per_miner;
  uint64_t total = 0;
};
core::Result<CommittedReceiptCounts> committedReceiptCounts(const Keeper& k, chain::Context& ctx,
                                                            const Hash& intent_id);

// Writes `t` as the intent's tranche number ReleaseTrancheCount, marks its first release
// (t.StartUnix + t.ReleaseEpochSeconds) in the deferred release index and counts it on
// `intent`, which the caller writes. "deal release tranche invariant is broken", before
// anything is written, when the count is at its end, the first release time overflows or the
// index holds anything but the marker at that key.
core::Status appendDeferredTranche(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                   Intent& intent, const DealReleaseTranche& t);
}  // namespace zelk::storage::keeper
