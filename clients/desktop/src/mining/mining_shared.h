// The shared part of the mining control, held by the manager and by every thread it starts,
// and the steps its operations share. Internal to the mining control.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "clients/desktop/src/mining/mining_manager.h"
#include "clients/desktop/src/mining/mining_state.h"

namespace zelk::desktop::mining {

struct MiningManager::Shared {
  explicit Shared(MiningOptions o) : options(std::move(o)) {}

  const MiningOptions options;
  std::mutex operation;  // the operation lock: taken before `mu`, never while holding it
  std::mutex mu;         // the state lock
  MiningState state;     // GUARDED_BY(mu)

  std::string LogPath() const { return options.app_dir + "/miner.log"; }
  std::string PidPath() const { return options.app_dir + "/miner.pid"; }

  // Waits `d`, or less when the manager is going; false when it is going.
  bool Sleep(std::chrono::milliseconds d);
  bool Closing();
  void Close();

  // Delivers an event unless the manager has gone (no event reaches the sink after that).
  void Emit(std::string_view name, const nlohmann::json& payload);

 private:
  std::mutex life_mu_;
  std::condition_variable life_cv_;
  bool closing_ = false;  // GUARDED_BY(life_mu_)
  std::shared_mutex emit_mu_;
  bool emit_closed_ = false;  // GUARDED_BY(emit_mu_)
};

using SharedPtr = std::shared_ptr<MiningManager::Shared>;

uint64_t NowUnixSeconds();
uint64_t NowUnixMs();

// Adds a line to the ring (dropping the oldest past kLogRingLines) and to miner.log, then
// emits "mining-log". Takes the state lock: never call it holding that lock.
void PushLog(MiningManager::Shared& s, const std::string& line);
// The snapshots, taken under the state lock, emitted after it is released.
void EmitMiningStatus(MiningManager::Shared& s);
void EmitCleanupStatus(MiningManager::Shared& s);

// The output readers of the recorded miner child / clean-up child.
void StartMinerOutputPumps(const SharedPtr& s);
void StartCleanupOutputPumps(const SharedPtr& s);

// The status poller for a listen address (none when it names no port).
void StartMinerStatusPoller(const SharedPtr& s, const std::string& listen);

// The restart loop thread body; runs until the manager goes.
void MinerRestartLoop(const SharedPtr& s);

// Ends a miner left running by an earlier run of the client, as its pid file names it, when
// nothing is recorded. Called under the operation lock.
void ReapStaleMiner(MiningManager::Shared& s);

// Ends a child that was started but will not be recorded: SIGKILL to its tree, and reaped.
void DiscardChild(ChildProcess& child);

void StopMining(const SharedPtr& s);
void StopMiningCleanup(const SharedPtr& s);

}  // namespace zelk::desktop::mining
