// The mining seam over a miner adopted at start-up, for as long as no mining control of its own
// runs the miner: the exit asks while the adopted miner runs, and stops it (and what it
// started) on the way out. Every signal goes through the process layer's checks, so only that
// process, while it is still the miner of this user that was adopted, is ever signalled.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "clients/desktop/src/command/mining_seam.h"
#include "clients/desktop/src/process/adopted_miner.h"
#include "clients/desktop/src/process/miner_matcher.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::process {

class AdoptedMinerSeam final : public MiningSeam {
 public:
  AdoptedMinerSeam(AdoptedMiner adopted, MinerMatcher matcher);

  // While the adopted process still runs (and is still the miner).
  bool MiningActive() override;
  bool MiningRunning() override;
  // SIGTERM to the adopted miner's tree.
  void StopMining() override;
  void StopAllForExit() override;
  // The adopted miner's pid while it runs; empty once it has ended (its record is then
  // dropped, as the mining control drops the record of an ended process).
  std::vector<pid_t> RecordedPids() override;
  // SIGKILL to the tree when `pid` is the adopted miner's; any other pid is left alone.
  void KillProcessTree(pid_t pid) override;

  const std::optional<AdoptedMiner>& Adopted() const { return adopted_; }

 private:
  // The adopted miner, when it still runs; clears the record otherwise. Takes mu_.
  std::optional<ProcessIdentity> Current();

  MinerMatcher matcher_;
  core::Mutex mu_;
  std::optional<AdoptedMiner> adopted_ GUARDED_BY(mu_);
};

}  // namespace zelk::desktop::process
