// Stopping miner processes: asking a process tree to end (SIGTERM), ending it by force
// (SIGKILL), and the stop at the client's exit, which gives every process one shared grace
// period and then ends by force whatever still runs. A root is signalled only while it is
// still the miner of this user that it was (MinerMatcher); what it started is signalled only
// while it runs as this user. Every signal goes through a pidfd opened and checked first.
#pragma once

#include <chrono>
#include <vector>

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

struct ExitStopOptions {
  // The whole stop, from the first SIGTERM to the last process ended.
  std::chrono::milliseconds budget{5800};
  // The end of the budget kept for SIGKILL and for the killed processes to end: the grace
  // period that SIGTERM gets is budget - kill_reserve.
  std::chrono::milliseconds kill_reserve{300};
  // Between two looks at whether everything has ended.
  std::chrono::milliseconds poll{100};
};

struct ExitStopReport {
  std::vector<ProcessIdentity> ended;   // ended within the grace period
  std::vector<ProcessIdentity> killed;  // still running at its end, ended by SIGKILL
};

// The stop at exit: SIGTERM to every root that is still the miner and to what each started,
// then a look every `poll` until all of them have ended (children reaped); once the grace
// period is over, SIGKILL to each still running (and to what it started since), and a wait for
// them until the budget's end. Returns when all have ended, or at the budget's end (a process
// that SIGKILL does not end at once is stuck in the kernel; nothing more can be done for it).
ExitStopReport StopForExit(const std::vector<ProcessIdentity>& roots, const MinerMatcher& matcher,
                           const ExitStopOptions& options = {});

}  // namespace zelk::desktop::process
