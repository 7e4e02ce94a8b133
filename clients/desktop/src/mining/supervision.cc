// The restart loop and the automatic restart of a miner that ended without being asked to.
#include <signal.h>

#include <cstdio>
#include <thread>

#include "clients/desktop/src/mining/mining_shared.h"
#include "clients/desktop/src/process/miner_pid_file.h"
#include "clients/desktop/src/process/process_identity.h"

namespace zelk::desktop::mining {
namespace {

void RemovePidFile(const MiningManager::Shared& s) { (void)std::remove(s.PidPath().c_str()); }

// Runs under the operation lock that the stop functions also take, so a stop comes wholly before
// or wholly after the respawn. It checks the state again, starts and records the child, then
// starts its pumps and status poller.
void MinerRestartWorker(SharedPtr s, MinerLaunch launch) {
  core::MutexLock op(s->operation);
  {
    core::MutexLock lock(s->mu);
    // A stop while this thread waited for the operation lock has reset `launch`; then nothing may
    // be started.
    if (s->state.child || !s->state.launch) {
      s->state.restart_pending = false;
      return;
    }
  }
  // The child is started and recorded, and miner.pid written, only while the manager is there.
  std::optional<core::Error> failed;
  const bool started = s->CallOut([&] {
    auto child = SpawnMinerProcess(launch);
    if (!child) {
      failed = child.error();
      return;
    }
    // The pid is read here because the child is moved into the state before the pid record is
    // built.
    const pid_t pid = child->Pid();
    {
      core::MutexLock lock(s->mu);
      s->state.child = std::move(*child);
      // A new serial keeps a delayed SIGKILL meant for an earlier child from reaching this one:
      // StillTarget compares serials.
      ++s->state.child_serial;
      // Holds RecordExits off this child until miner.pid is written. Otherwise a child that ends
      // at once could have its file removed first and written afterwards, leaving a record of a
      // dead process.
      s->state.child_recording = true;
      s->state.addr = launch.addr;
      s->state.endpoint = launch.endpoint;
      s->state.reachability.clear();
      s->state.peer_id.clear();
      s->state.started_at = NowUnixSeconds();
      s->state.restart_pending = false;
    }
    process::MinerPidRecord record{static_cast<uint32_t>(pid),
                                   NowUnixMs(),
                                   launch.miner_address,
                                   launch.addr,
                                   launch.endpoint,
                                   launch.data_dir};
    (void)process::WriteMinerPidFile(s->PidPath(), record);
  });
  if (!started) {
    core::MutexLock lock(s->mu);
    s->state.restart_pending = false;
    return;
  }
  // A failed spawn is not tried again: the launch is dropped and the count returns to 0, whatever
  // was left of the budget.
  if (failed) {
    PushLog(*s, "restart failed: " + failed->Text());
    {
      core::MutexLock lock(s->mu);
      s->state.restart_pending = false;
      s->state.launch.reset();
      s->state.restart_attempts = 0;
    }
    EmitMiningStatus(*s);
    return;
  }
  PushLog(*s, "mining node restarted");
  {
    core::MutexLock lock(s->mu);
    s->state.child_recording = false;
  }
  StartMinerOutputPumps(s);
  StartMinerStatusPoller(s, launch.addr);
  EmitMiningStatus(*s);
}

void RestartMinerAfterDelay(SharedPtr s, MinerLaunch launch) {
  if (!s->Sleep(kRestartDelay)) return;
  {
    core::MutexLock lock(s->mu);
    // Checked after the delay, as the miner may have been stopped meanwhile. The worker repeats
    // the check once it holds the operation lock.
    if (s->state.child || !s->state.launch) {
      s->state.restart_pending = false;
      return;
    }
  }
  std::thread(MinerRestartWorker, s, std::move(launch)).detach();
}

// What RecordExits found, carried out of the state lock so that the loop logs, starts threads and
// emits events without holding it.
struct CycleOutcome {
  std::optional<MinerLaunch> restart;
  bool cleanup_ended = false;
  bool adopted_gone = false;
};

// Reaps whatever has ended, without blocking, and updates the state in one locked step, so no
// reader sees an ended miner half cleared.
CycleOutcome RecordExits(MiningManager::Shared& s) {
  CycleOutcome out;
  core::MutexLock lock(s.mu);
  MiningState& st = s.state;
  if (st.child && !st.child_recording) {
    if (std::optional<int> code = st.child->TryWait()) {
      const bool asked = st.stopping;
      // An exit that was asked for is stored as 0 whatever the child returned; a miner that exits
      // with 7 by itself is stored as 7.
      st.last_exit_code = asked ? 0 : *code;
      st.last_stop_by_user = asked;
      st.stopping = false;
      st.child.reset();
      st.ClearRunning();
      RemovePidFile(s);
      // StopMining resets `launch`, so a stopped miner is not restarted. The count is not reset
      // when a restart succeeds; once it equals the budget, the next unasked exit drops the launch
      // and sets the count back to 0.
      if (st.launch && !asked && st.restart_attempts < kRestartBudget) {
        ++st.restart_attempts;
        st.restart_pending = true;
        out.restart = *st.launch;
      } else if (st.restart_attempts >= kRestartBudget) {
        st.launch.reset();
        st.restart_attempts = 0;
      }
    }
  }
  if (st.cleanup_child) {
    if (std::optional<int> code = st.cleanup_child->TryWait()) {
      st.cleanup_last_stop_by_user = st.cleanup_stopping;
      st.cleanup_last_exit_code = *code;
      st.cleanup_child.reset();
      out.cleanup_ended = true;
    }
  }
  // An adopted miner has no handle to reap, so its exit code is unknown: 0 stands for a stop that
  // was asked for, 1 for any other end. It is not restarted.
  if (st.adopted && !process::StillRunning(st.adopted->process)) {
    st.adopted.reset();
    st.last_exit_code = st.stopping ? 0 : 1;
    st.last_stop_by_user = st.stopping;
    st.stopping = false;
    st.ClearRunning();
    st.launch.reset();
    st.restart_pending = false;
    st.restart_attempts = 0;
    RemovePidFile(s);
    out.adopted_gone = true;
  }
  return out;
}

}  // namespace

void MinerRestartLoop(const SharedPtr& s) {
  while (s->Sleep(kRestartLoopPeriod)) {
    // Reaping removes miner.pid: not once the manager has gone.
    CycleOutcome out;
    if (!s->CallOut([&] { out = RecordExits(*s); })) return;
    if (out.restart) {
      uint32_t attempt = 0;
      {
        core::MutexLock lock(s->mu);
        attempt = s->state.restart_attempts;
      }
      PushLog(*s, "restarting mining node in " + std::to_string(kRestartDelay.count()) +
                      "s (attempt " + std::to_string(attempt) + "/" +
                      std::to_string(kRestartBudget) + ")");
      // The delay runs on a thread of its own, so this loop goes on reaping a clean-up child
      // meanwhile.
      std::thread(RestartMinerAfterDelay, s, std::move(*out.restart)).detach();
      EmitMiningStatus(*s);
    }
    if (out.cleanup_ended) EmitCleanupStatus(*s);
    if (out.adopted_gone) EmitMiningStatus(*s);
  }
}

}  // namespace zelk::desktop::mining
