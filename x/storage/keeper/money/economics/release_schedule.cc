/*
 * Finds a tranche's current window from the time, and from a window the cumulative part of a share
 * released so far.
 */
#include "x/storage/keeper/money/economics/release_schedule.h"

#include <algorithm>

namespace zelk::storage::keeper {

core::BigInt deferredReleaseTarget(const core::BigInt& share, int64_t window, int64_t windows) {
  if (share.sign() <= 0 || windows <= 0) return 0;
  if (window >= windows - 1) return share;
  // Rounds down: a share of 100 over 3 windows gives 33, then 66, and the last window's return
  // above gives the full 100.
  return share * core::BigInt(window + 1) / core::BigInt(windows);
}

std::optional<ReleaseWindow> currentReleaseWindow(const DealReleaseTranche& t, int64_t now) {
  const int64_t step = t.ReleaseEpochSeconds;
  if (t.StartUnix <= 0 || t.EndUnix <= t.StartUnix || step <= 0 || now <= t.StartUnix) {
    return std::nullopt;
  }
  const int64_t windows = (t.EndUnix - t.StartUnix - 1) / step + 1;
  // Start 1000, end 1250 and epoch 100 make 3 windows: now 1100 is still window 0, 1101 is window
  // 1, and 5000 stays at 2.
  const int64_t current = std::min((now - t.StartUnix - 1) / step, windows - 1);
  return ReleaseWindow{current, windows};
}

}  // namespace zelk::storage::keeper
