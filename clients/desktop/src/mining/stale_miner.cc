// Ending a miner that an earlier run of the client started and that this run did not take
// over: its pid file names it, it is still the miner (MinerMatcher), and it started less than
// 6 hours ago (an older record is not trusted to name the same process).
#include <cstdio>
#include <thread>

#include "clients/desktop/src/mining/mining_shared.h"
#include "clients/desktop/src/process/log_append.h"
#include "clients/desktop/src/process/miner_pid_file.h"
#include "clients/desktop/src/process/process_stop.h"

namespace zelk::desktop::mining {

namespace {
constexpr uint64_t kReapAgeLimitMs = 21'600'000;
}  // namespace

void ReapStaleMiner(MiningManager::Shared& s) {
  {
    core::MutexLock lock(s.mu);
    MiningState& st = s.state;
    if (st.child || st.cleanup_child || st.restart_pending || st.adopted) return;
  }
  const std::string pid_path = s.PidPath();
  std::optional<process::MinerPidRecord> record = process::ReadMinerPidFile(pid_path);
  if (record) {
    std::optional<process::ProcessIdentity> id =
        s.options.matcher->Match(static_cast<int>(record->pid));
    const uint64_t now = NowUnixMs();
    const uint64_t age = now > record->started_at_ms ? now - record->started_at_ms : 0;
    if (id && (record->started_at_ms == 0 || age <= kReapAgeLimitMs)) {
      (void)process::AppendLogLine(s.LogPath(), "startup: reaping stale miner pid=" +
                                                    std::to_string(record->pid));
      (void)process::TerminateTree(*id, *s.options.matcher);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (process::StillRunning(*id)) (void)process::KillTree(*id, *s.options.matcher);
    }
  }
  (void)std::remove(pid_path.c_str());
}

}  // namespace zelk::desktop::mining
