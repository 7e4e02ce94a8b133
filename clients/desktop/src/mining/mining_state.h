// The one record of what the mining control knows about its children: the miner (or a miner
// adopted at start-up), the clean-up child, the log ring and the restart chain. It lives behind
// the state lock of the manager; every field is read and written only while that lock is held.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "clients/desktop/src/mining/miner_child.h"
#include "clients/desktop/src/mining/miner_launch.h"
#include "clients/desktop/src/process/adopted_miner.h"

namespace zelk::desktop::mining {

inline constexpr size_t kLogRingLines = 80;
inline constexpr uint32_t kRestartBudget = 3;

struct MiningState {
  std::optional<ChildProcess> child;
  // Counts the miner children recorded, so that a delayed kill aimed at one child never hits
  // a later one, whatever pid it has.
  uint64_t child_serial = 0;
  std::optional<ChildProcess> cleanup_child;
  uint64_t cleanup_serial = 0;
  std::deque<std::string> logs;  // oldest first, at most kLogRingLines
  std::string addr;
  std::string endpoint;
  std::string reachability;
  std::string peer_id;
  std::string miner_address;
  std::optional<process::AdoptedMiner> adopted;
  std::optional<MinerLaunch> launch;
  std::optional<int32_t> last_exit_code;
  std::optional<int32_t> cleanup_last_exit_code;
  uint64_t started_at = 0;          // Unix seconds; 0 when no miner runs
  uint64_t cleanup_started_at = 0;  // Unix seconds; 0 before the first clean-up
  uint32_t restart_attempts = 0;
  bool last_stop_by_user = false;
  bool stopping = false;
  bool restart_pending = false;
  // The child is recorded but its start not yet told (miner.pid written, the start's log
  // line): a child that ends at once is reaped only after, so its pid file never outlives it
  // and the log tells its start before its end.
  bool child_recording = false;
  bool cleanup_last_stop_by_user = false;
  bool cleanup_stopping = false;

  // A miner child runs or an adopted miner is recorded.
  bool Running() const { return child.has_value() || adopted.has_value(); }
  // Clears what describes a running miner, once it is seen to have ended.
  void ClearRunning();
};

}  // namespace zelk::desktop::mining
