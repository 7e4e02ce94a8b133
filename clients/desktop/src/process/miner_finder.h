// Finding a miner that an earlier run of the client left running: first the process miner.pid
// names, then any process of this user that runs the miner's file (the lowest pid wins). Both
// tries take a process only through MinerMatcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "clients/desktop/src/process/miner_matcher.h"
#include "clients/desktop/src/process/miner_pid_file.h"
#include "clients/desktop/src/process/process_identity.h"

namespace zelk::desktop::process {

struct MinerCandidate {
  ProcessIdentity process;
  // The pid record's start time when the candidate came from it; 0 from the scan.
  uint64_t started_at_ms = 0;
};

struct MinerSearch {
  std::optional<MinerCandidate> candidate;
  // The record miner.pid held, even when its process was not taken: its addresses are the
  // fallbacks for a miner found by the scan.
  std::optional<MinerPidRecord> record;
};

// Reads the pid file at `pid_file`, then scans /proc.
MinerSearch FindRunningMiner(const std::string& pid_file, const MinerMatcher& matcher);

// The first process, in ascending pid order, that `matcher` takes.
std::optional<ProcessIdentity> ScanForMiner(const MinerMatcher& matcher);

}  // namespace zelk::desktop::process
