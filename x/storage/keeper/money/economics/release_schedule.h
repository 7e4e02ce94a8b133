// The release schedule of a deal's tranche: a funded period cut into windows of the tranche's
// release epoch, the last one possibly shorter, each window's part of a share payable once the
// window has begun. The tranches and their index rows are kept by the deal release state
// (lifecycle/deal_release_state.h).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/bigint.h"
#include "x/storage/types/records/state_release.h"

namespace zelk::storage::keeper {

// The part of `share` released by the end of window `window` of `windows`: 0 for a share of 0
// or less or no windows; the whole share from the last window on; else share x (k+1) / W.
core::BigInt deferredReleaseTarget(const core::BigInt& share, int64_t window, int64_t windows);

// The current window and the number of windows of a tranche at `now`, when it has one: a
// positive start, an end after it, a positive epoch and `now` after the start.
struct ReleaseWindow {
  int64_t current = 0;
  int64_t windows = 0;
};
std::optional<ReleaseWindow> currentReleaseWindow(const DealReleaseTranche& t, int64_t now);

}  // namespace zelk::storage::keeper
