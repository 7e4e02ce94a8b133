#include "clients/desktop/src/process/miner_finder.h"

#include "clients/desktop/src/process/proc_list.h"

namespace zelk::desktop::process {

std::optional<ProcessIdentity> ScanForMiner(const MinerMatcher& matcher) {
  for (const int pid : ListPids()) {
    if (auto id = matcher.Match(pid)) return id;
  }
  return std::nullopt;
}

MinerSearch FindRunningMiner(const std::string& pid_file, const MinerMatcher& matcher) {
  MinerSearch search;
  search.record = ReadMinerPidFile(pid_file);
  if (search.record) {
    if (auto id = matcher.Match(static_cast<int>(search.record->pid))) {
      search.candidate = MinerCandidate{*id, search.record->started_at_ms};
      return search;
    }
  }
  if (auto id = ScanForMiner(matcher)) search.candidate = MinerCandidate{*id, 0};
  return search;
}

}  // namespace zelk::desktop::process
