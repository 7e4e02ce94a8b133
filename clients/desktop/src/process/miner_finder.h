// Finding a miner that an earlier run of the client left running: first the process miner.pid
// names, then any process of this user that runs the miner's file (the lowest pid wins) and
// keeps its data where this client keeps it. Both tries take a process only through
// MinerMatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Reads the pid file at `pid_file`, then scans /proc. The scan passes over a miner whose "-data"
// folder is neither inside `app_data_dir` nor the pid record's: that miner was started by
// someone else (a console miner, another client) and is not this client's to show or stop.
MinerSearch FindRunningMiner(const std::string& pid_file, const MinerMatcher& matcher,
                             const std::string& app_data_dir);

// The first process, in ascending pid order, that `matcher` takes and `accept` keeps.
std::optional<ProcessIdentity> ScanForMiner(const MinerMatcher& matcher,
                                            const std::function<bool(int pid)>& accept);

// Whether a miner started with the arguments `args` keeps its data where this client does:
// without "-data" (the miner's default), inside `app_data_dir`, or in `recorded_data_dir`.
bool UsesClientDataDir(const std::vector<std::string>& args, const std::string& app_data_dir,
                       const std::optional<std::string>& recorded_data_dir);

}  // namespace zelk::desktop::process
