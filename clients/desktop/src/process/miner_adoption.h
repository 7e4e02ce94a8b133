// The miner half of the client's start-up: which running miner, if any, the mining state
// begins with, and the start of its log ring. Files, in the client's data folder: miner.pid
// (read; deleted when no miner runs), miner.log (one start-up line appended; its last lines
// read back).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "clients/desktop/src/process/adopted_miner.h"
#include "clients/desktop/src/process/miner_matcher.h"

namespace zelk::desktop::process {

inline constexpr size_t kMinerLogRingLines = 80;

struct MinerStartup {
  std::optional<AdoptedMiner> adopted;
  // The last kMinerLogRingLines lines of miner.log, in file order, the start-up line last.
  std::vector<std::string> logs;
};

// Finds a running miner (FindRunningMiner); without one appends "startup: no running miner
// found" to miner.log and deletes miner.pid, with one builds its record from its command line
// and appends AdoptedLogLine. Ends no process and changes no other file; every file failure is
// ignored.
MinerStartup AdoptRunningMiner(const std::string& app_data_dir, const MinerMatcher& matcher);

}  // namespace zelk::desktop::process
