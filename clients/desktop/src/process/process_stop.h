// Stopping miner processes: asking a process tree to end (SIGTERM) and ending it by force
// (SIGKILL). A root is signalled only while it is still the miner of this user that it was
// (MinerMatcher); what it started is signalled only while it runs as this user. Every signal
// goes through a pidfd opened and checked first. (The stop at the client's exit, with its one
// shared grace period, is native/exit_stop.h over the mining seam.)
#pragma once

#include <chrono>

#include "clients/desktop/src/process/miner_matcher.h"
#include "clients/desktop/src/process/process_identity.h"

namespace zelk::desktop::process {

// SIGTERM to `root` and to what it started. False when `root` is no longer the miner (nothing
// is sent then).
bool TerminateTree(const ProcessIdentity& root, const MinerMatcher& matcher);

// SIGKILL to `root` and to what it started, then waits (at most `wait`) for them to end and
// reaps those that are this process's children. False when `root` is no longer the miner.
bool KillTree(const ProcessIdentity& root, const MinerMatcher& matcher,
              std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

}  // namespace zelk::desktop::process
