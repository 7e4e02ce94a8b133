// Stopping what the mining control runs when the application exits.
#pragma once

#include <chrono>

#include "clients/desktop/src/command/mining_seam.h"

namespace zelk::desktop {

inline constexpr std::chrono::milliseconds kExitStopLimit(5'800);
inline constexpr std::chrono::milliseconds kExitStopStep(100);

struct ExitStopOutcome {
  bool stopped_anything = false;  // something was recorded, so the stop was asked for
  bool killed = false;            // the limit passed and what was left was killed
};

// When mining is active or a process is recorded: asks everything to stop, then checks the
// recorded processes every `step` until none is left or `limit` has passed, and at the limit
// ends each one left (with its children) by force. Blocks the caller for at most about
// `limit` plus one step.
ExitStopOutcome StopForExit(MiningSeam& mining, std::chrono::milliseconds limit = kExitStopLimit,
                            std::chrono::milliseconds step = kExitStopStep);

}  // namespace zelk::desktop
