/*
 * Carries the logging, event and shutdown steps that the mining threads share. Output reaches
 * PushLog from a child's pipes or from the followed output file, and goes on to the ring, the log
 * file and the event sink. Detached threads each hold a SharedPtr, so the shared state outlives
 * the manager for as long as one of them runs. Close() ends their sleeps and shuts the CallOut
 * gate that their outside effects pass.
 */
#include "clients/desktop/src/mining/mining_shared.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "clients/desktop/src/mining/output_file.h"
#include "clients/desktop/src/mining/output_lines.h"
#include "clients/desktop/src/mining/status_json.h"
#include "clients/desktop/src/process/log_append.h"

namespace zelk::desktop::mining {
namespace {

// Reads one output pipe to its end, a line at a time, into the log.
void PumpOutput(SharedPtr s, OwnedFd fd) {
  ReadOutputLines(fd.Get(), [&](std::string line) { PushLog(*s, line); });
}

void StartPumps(const SharedPtr& s, std::optional<ChildProcess> MiningState::*which) {
  OwnedFd out, err;
  {
    // The pipe ends are moved out under the lock, but the threads start after it, because PushLog
    // takes `mu` itself.
    core::MutexLock lock(s->mu);
    std::optional<ChildProcess>& child = s->state.*which;
    if (!child) return;
    out = child->TakeStdout();
    err = child->TakeStderr();
  }
  if (out) std::thread(PumpOutput, s, std::move(out)).detach();
  if (err) std::thread(PumpOutput, s, std::move(err)).detach();
}

}  // namespace

bool MiningManager::Shared::Sleep(std::chrono::milliseconds d) {
  core::MutexLock lock(life_mu_);
  // wait_for returns the predicate's value, so a full wait gives true and closing gives false, at
  // once if it was already set.
  return !life_cv_.wait_for(lock.native(), d, [this]() REQUIRES(life_mu_) { return closing_; });
}

void MiningManager::Shared::Close() {
  {
    core::MutexLock lock(life_mu_);
    closing_ = true;
  }
  life_cv_.notify_all();
  // Cancelled before the exclusive lock is asked for: a request in flight holds out_mu_ shared,
  // and Close() would otherwise wait for it to run out.
  ending_.Cancel();
  core::ExclusiveLock lock(out_mu_);
  out_closed_ = true;
}

void MiningManager::Shared::Emit(std::string_view name, const nlohmann::json& payload) {
  CallOut([&] { options.events->Emit(name, payload); });
}

uint64_t NowUnixMs() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return ms.count() > 0 ? static_cast<uint64_t>(ms.count()) : 0;
}

uint64_t NowUnixSeconds() { return NowUnixMs() / 1000; }

void PushLog(MiningManager::Shared& s, const std::string& line) {
  // A reader still draining a child's output after the manager went writes nowhere.
  s.CallOut([&] {
    core::MutexLock order(s.log_mu);
    {
      core::MutexLock lock(s.mu);
      if (s.state.logs.size() >= kLogRingLines) s.state.logs.pop_front();
      s.state.logs.push_back(line);
    }
    (void)process::AppendLogLine(s.LogPath(), line);
    // Goes to the sink directly, since Emit would enter CallOut a second time.
    s.options.events->Emit("mining-log", line);
  });
}

void StartMinerOutputFollower(const SharedPtr& s) {
  if (s->options.app_dir.empty()) return;
  std::thread([s] {
    OutputFileTail tail(s->OutputPath());
    const OutputLines::Sink push = [&s](std::string line) { PushLog(*s, line); };
    do {
      // Reads until nothing new is left before sleeping, so a burst is not spread over several
      // steps.
      while (tail.ReadNew(push) > 0) {
      }
    } while (s->Sleep(kOutputFollowStep));
  }).detach();
}

void EmitMiningStatus(MiningManager::Shared& s) {
  nlohmann::json snapshot;
  {
    core::MutexLock lock(s.mu);
    snapshot = MiningStatusJson(s.state);
  }
  s.Emit("mining-status", snapshot);
}

void EmitCleanupStatus(MiningManager::Shared& s) {
  nlohmann::json snapshot;
  {
    core::MutexLock lock(s.mu);
    snapshot = CleanupStatusJson(s.state);
  }
  s.Emit("mining-cleanup-status", snapshot);
}

void StartMinerOutputPumps(const SharedPtr& s) { StartPumps(s, &MiningState::child); }
void StartCleanupOutputPumps(const SharedPtr& s) { StartPumps(s, &MiningState::cleanup_child); }

void DiscardChild(ChildProcess& child) {
  child.SignalTree(SIGKILL);
  while (!child.Reaped()) {
    if (child.TryWait()) break;
    int status = 0;
    // An interrupted wait goes round again; ECHILD means there is no such child left to wait for.
    if (::waitpid(child.Pid(), &status, 0) == child.Pid() || errno == ECHILD) break;
  }
}

}  // namespace zelk::desktop::mining
