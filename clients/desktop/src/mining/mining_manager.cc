/*
 * Sets up the state that the manager shares with its threads, and answers queries from it. The
 * constructor fills the log ring and the adopted miner's record before it starts a thread, so the
 * threads find them complete. Queries build their answer under the state lock, while the stops are
 * handed on without it, since the operation lock must be taken first. The destructor closes the
 * shared state, which the threads may hold on to for longer.
 */
#include "clients/desktop/src/mining/mining_manager.h"

#include <signal.h>

#include <thread>

#include "clients/desktop/src/mining/config/data_dir.h"
#include "clients/desktop/src/mining/config/miner_args.h"
#include "clients/desktop/src/mining/config/mining_config.h"
#include "clients/desktop/src/mining/mining_shared.h"
#include "clients/desktop/src/mining/status_json.h"
#include "clients/desktop/src/process/process_stop.h"
#include "platform/os/disk_space.h"

namespace zelk::desktop::mining {

// Passes a read error on instead of giving 0, so a caller can tell an unreadable volume from a
// full one.
FreeSpaceSource VolumeFreeSpace() {
  return [](const std::string& dir) -> core::Result<uint64_t> {
    auto space = os::ReadDiskSpace(dir);
    if (!space) return core::Fail(space.error());
    return space->free;
  };
}

// The two floors have no initialiser in the struct and would be indeterminate without this.
MiningOptions::MiningOptions()
    : mainnet_free_disk_floor(kMainnetFreeDiskFloor),
      testnet_free_disk_floor(kTestnetFreeDiskFloor) {}

MiningManager::MiningManager(MiningOptions options)
    : shared_(std::make_shared<Shared>(std::move(options))) {
  std::string adopted_addr;
  {
    core::MutexLock lock(shared_->mu);
    MiningState& st = shared_->state;
    for (const std::string& line : shared_->options.logs) {
      // When more lines are given than the ring holds, the oldest go and the last kLogRingLines
      // stay.
      if (st.logs.size() >= kLogRingLines) st.logs.pop_front();
      st.logs.push_back(line);
    }
    if (const auto& adopted = shared_->options.adopted) {
      st.adopted = *adopted;
      st.addr = adopted->addr;
      st.endpoint = adopted->endpoint;
      st.miner_address = adopted->miner_address;
      st.started_at = adopted->started_at;
      adopted_addr = adopted->addr;
    }
  }
  // Detached, so nothing joins it: its own copy of shared_ keeps the state valid after the manager
  // is gone.
  std::thread(MinerRestartLoop, shared_).detach();
  StartMinerOutputFollower(shared_);
  if (shared_->options.adopted) StartMinerStatusPoller(shared_, adopted_addr);
}

MiningManager::~MiningManager() { shared_->Close(); }

void MiningManager::Stop() { StopMining(shared_); }
void MiningManager::StopCleanup() { StopMiningCleanup(shared_); }

nlohmann::json MiningManager::Status() {
  core::MutexLock lock(shared_->mu);
  return MiningStatusJson(shared_->state);
}

nlohmann::json MiningManager::CleanupStatus() {
  core::MutexLock lock(shared_->mu);
  return CleanupStatusJson(shared_->state);
}

nlohmann::json MiningManager::DataDirInfo(const nlohmann::json& input) {
  // Anything but exactly "mainnet", a missing network included, counts as testnet.
  const std::optional<std::string> network = ConfigString(input, "network");
  const std::string dir =
      PickMiningDataDir(ConfigString(input, "dataDir"), shared_->options.app_dir,
                        network && *network == "mainnet" ? "mainnet" : "testnet");
  const mining::DataDirInfo info = ReadDataDirOwner(dir, ConfigText(input, "minerAddress"));
  return {{"blocked", info.blocked},
          {"dir", info.dir},
          {"hasShards", info.has_shards},
          {"owner", info.owner ? nlohmann::json(*info.owner) : nlohmann::json(nullptr)},
          {"sameOwner", info.same_owner}};
}

bool MiningManager::MiningActive() {
  core::MutexLock lock(shared_->mu);
  // Between a miner's exit and its automatic restart no child runs, yet mining counts as active.
  return shared_->state.Running() || shared_->state.restart_pending;
}

bool MiningManager::MiningRunning() {
  core::MutexLock lock(shared_->mu);
  return shared_->state.Running();
}

std::vector<pid_t> MiningManager::RecordedPids() {
  core::MutexLock lock(shared_->mu);
  MiningState& st = shared_->state;
  std::vector<pid_t> pids;
  if (st.child) pids.push_back(st.child->Pid());
  if (st.cleanup_child) pids.push_back(st.cleanup_child->Pid());
  if (st.adopted) pids.push_back(static_cast<pid_t>(st.adopted->pid));
  return pids;
}

void MiningManager::KillProcessTree(pid_t pid) {
  std::optional<process::ProcessIdentity> adopted;
  {
    core::MutexLock lock(shared_->mu);
    MiningState& st = shared_->state;
    if (st.child && st.child->Pid() == pid) st.child->SignalTree(SIGKILL);
    if (st.cleanup_child && st.cleanup_child->Pid() == pid) st.cleanup_child->SignalTree(SIGKILL);
    if (st.adopted && static_cast<pid_t>(st.adopted->pid) == pid) adopted = st.adopted->process;
  }
  // The adopted miner is no ChildProcess, so it is killed by its recorded identity, copied out
  // above so that the state lock is free by now.
  if (adopted) (void)process::KillTree(*adopted, *shared_->options.matcher);
}

}  // namespace zelk::desktop::mining
