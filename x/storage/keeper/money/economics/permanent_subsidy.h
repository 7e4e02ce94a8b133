// The permanent subsidy sweep: after its prepaid period a permanent deal is paid window by
// window from the permanent fund, each paid window becoming one more release tranche.
//
//   0x9B | window start i64 | intent id      the marker 0x01: the deal's next unpaid window
//
// A deal has at most one row. A visit pays at most 12 windows; a deal further behind keeps its
// row at its first unpaid window, which is due again at once, so the next blocks pay the rest
// (the work per block stays bounded and no window is lost).
//
// Events: "ostrel.storage_permanent_subsidy_paid" or, when the fund paid less than the miner
// share, "ostrel.storage_permanent_subsidy_short" (intent_id, window_start_unix,
// window_end_unix, gross_wei, miner_share_wei, paid_wei, shortfall_wei).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// The windows one visit of a deal pays at most.
inline constexpr int kMaxSubsidyWindowsPerVisit = 12;

struct permanentSubsidyEntry {
  core::Bytes key;
  int64_t start = 0;
  Hash intentID{};
};

// Handles at most `bound` due rows (0 means 64), each in a branch of its own, and gives the
// number handled. Errors: "storage economics adapter is unavailable", the tranche-invariant
// error (now <= 0, a negative window, a release epoch <= 0, overflow, a malformed row),
// "%w: subsidy index key length %d", "capacity counter overflow", the services' errors.
core::Result<uint32_t> SweepPermanentSubsidies(const Keeper& k, chain::Context& ctx, int64_t now,
                                               uint32_t bound);
core::Result<std::vector<permanentSubsidyEntry>> duePermanentSubsidies(const Keeper& k,
                                                                       chain::Context& ctx,
                                                                       int64_t now, size_t n);
// Pays one window from the fund as a new tranche split over the miners by committed receipts.
core::Status payPermanentSubsidyWindow(const Keeper& k, chain::Context& ctx,
                                       const Hash& intent_id, Intent& intent, int64_t start,
                                       int64_t end, int64_t release_epoch);

}  // namespace zelk::storage::keeper
