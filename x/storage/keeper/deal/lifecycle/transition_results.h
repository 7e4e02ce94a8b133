// What the lifecycle transitions of an intent report.
#pragma once

#include <cstdint>

#include "x/storage/types/records/codec.h"

namespace zelk::storage::keeper {

// The active-index rows a transition removed and inserted, with their shard bytes; all zero
// when it changed nothing.
struct ActiveTransitionResult {
  uint16_t DeactivatedReceipts = 0;
  uint16_t ActivatedReceipts = 0;
  uint64_t RemovedBytes = 0;
  uint64_t RestoredBytes = 0;

  bool operator==(const ActiveTransitionResult&) const = default;
};

// A transition with its fee movements. Amounts a path does not fill stay unset (read as 0).
struct LifecycleEconomicsResult : ActiveTransitionResult {
  // What this call gave back to the owner or the session; on a repeat for an intent already
  // closed, the intent's total RefundedFee.
  Amount RefundedFee;
  // Closing: the early-termination or cancellation fee kept; renewal: the storage fee settled.
  Amount Compensation;
  // The lifecycle service fee charged; renewal: storage fee plus renewal service fee.
  Amount TotalCharged;
};

}  // namespace zelk::storage::keeper
