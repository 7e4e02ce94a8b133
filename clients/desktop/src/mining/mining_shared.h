// The shared part of the mining control, held by the manager and by every thread it starts,
// and the steps its operations share. Internal to the mining control.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <utility>

#include "clients/desktop/src/mining/mining_manager.h"
#include "clients/desktop/src/mining/mining_state.h"
#include "platform/core/mutex.h"
#include "platform/http/cancel_token.h"

namespace zelk::desktop::mining {

struct MiningManager::Shared {
  explicit Shared(MiningOptions o) : options(std::move(o)) {}

  const MiningOptions options;
  core::Mutex operation;  // the operation lock: taken before `mu`, never while holding it
  core::Mutex mu;         // the state lock
  MiningState state GUARDED_BY(mu);

  core::Mutex log_mu;  // orders the log's lines in the ring, miner.log and the events;
                       // taken before `mu`
  std::string LogPath() const { return options.app_dir + "/miner.log"; }
  std::string OutputPath() const { return options.app_dir + "/miner-output.log"; }
  std::string PidPath() const { return options.app_dir + "/miner.pid"; }

  // Waits `d`, or less when the manager is going; false when it is going.
  bool Sleep(std::chrono::milliseconds d) EXCLUDES(life_mu_);
  // Wakes every waiting thread, ends the status requests in flight and returns once no
  // CallOut runs any more; none starts after it.
  void Close() EXCLUDES(life_mu_, out_mu_);

  // Runs `work` unless the manager has gone, and false when it has. Everything a thread does
  // beyond the shared state goes through it: the owner's sink, miner.log and miner.pid, a
  // status request (libcurl), a spawn or a signal. So once the manager's destructor has
  // returned, none of that happens, not even while the process exits with threads of ours
  // still waking (its libraries and the owner's objects are then being torn down). `work`
  // must not call CallOut (nor Emit) itself.
  template <typename Work>
  bool CallOut(Work&& work) EXCLUDES(out_mu_) {
    core::SharedLock lock(out_mu_);
    if (out_closed_) return false;
    std::forward<Work>(work)();
    return true;
  }

  // Ends at Close(): the status requests take it, so Close() never waits out their timeout.
  const http::CancelToken& Ending() const { return ending_; }

  // Delivers an event unless the manager has gone (no event reaches the sink after that).
  void Emit(std::string_view name, const nlohmann::json& payload);

 private:
  core::Mutex life_mu_;
  std::condition_variable life_cv_;
  bool closing_ GUARDED_BY(life_mu_) = false;
  http::CancelToken ending_;
  core::SharedMutex out_mu_;  // held shared by every CallOut, exclusively by Close()
  bool out_closed_ GUARDED_BY(out_mu_) = false;
};

using SharedPtr = std::shared_ptr<MiningManager::Shared>;

uint64_t NowUnixSeconds();
uint64_t NowUnixMs();

// Adds a line to the ring (dropping the oldest past kLogRingLines) and to miner.log, then
// emits "mining-log"; nothing once the manager has gone. Takes the log lock and, only for the
// ring, the state lock (the file's write waits for the disk outside it, so a status read never
// waits for the disk): never call it holding either, nor inside a CallOut.
void PushLog(MiningManager::Shared& s, const std::string& line);
// The snapshots, taken under the state lock, emitted after it is released.
void EmitMiningStatus(MiningManager::Shared& s);
void EmitCleanupStatus(MiningManager::Shared& s);

// The output readers of the recorded miner child / clean-up child (a miner child writing to
// the output file has none: the output file's follower reads it).
void StartMinerOutputPumps(const SharedPtr& s);
// Follows the miner's output file into the log (output_file.h) until the manager goes.
void StartMinerOutputFollower(const SharedPtr& s);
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
