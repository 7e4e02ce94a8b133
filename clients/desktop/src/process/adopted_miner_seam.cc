#include "clients/desktop/src/process/adopted_miner_seam.h"

#include <utility>

#include "clients/desktop/src/process/process_stop.h"

namespace zelk::desktop::process {

AdoptedMinerSeam::AdoptedMinerSeam(AdoptedMiner adopted, MinerMatcher matcher)
    : matcher_(std::move(matcher)), adopted_(std::move(adopted)) {}

std::optional<ProcessIdentity> AdoptedMinerSeam::Current() {
  core::MutexLock lock(mu_);
  if (!adopted_) return std::nullopt;
  if (!matcher_.StillMatches(adopted_->process)) {
    adopted_.reset();
    return std::nullopt;
  }
  return adopted_->process;
}

bool AdoptedMinerSeam::MiningActive() { return Current().has_value(); }

bool AdoptedMinerSeam::MiningRunning() { return Current().has_value(); }

void AdoptedMinerSeam::StopMining() {
  if (auto id = Current()) (void)TerminateTree(*id, matcher_);  // false: it ended meanwhile
}

void AdoptedMinerSeam::StopAllForExit() { StopMining(); }

std::vector<pid_t> AdoptedMinerSeam::RecordedPids() {
  if (auto id = Current()) return {id->pid};
  return {};
}

void AdoptedMinerSeam::KillProcessTree(pid_t pid) {
  auto id = Current();
  if (id && id->pid == pid) (void)KillTree(*id, matcher_);  // false: it ended meanwhile
}

}  // namespace zelk::desktop::process
