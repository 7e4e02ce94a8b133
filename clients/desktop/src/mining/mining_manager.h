// The mining control: starts, supervises and stops the miner child (zelk-miner as the mining
// daemon) and the clean-up child (zelk-miner -cleanup-only), at most one of each, for one
// unlocked wallet at a time, and takes over a miner an earlier run of the client left running.
//
// Locks: the operation lock serialises whole operations (start, clean-up start, stop,
// clean-up stop, automatic restart) and is always taken before the state lock, which guards
// MiningState and is held only for short work (never across a launch, a sleep, an HTTP request
// or an event). Threads: one restart loop (every 300 ms it reaps ended children, records their
// exit and schedules up to kRestartBudget automatic restarts 5 s apart), two output readers per
// child, one status poller per start (every 5 s), and short delayed-kill and restart threads.
// Every thread holds the shared state alive; the manager's destructor ends them (promptly,
// except the output readers, which end with their pipes) and leaves running children running,
// as a client that ends without stopping them does. Once it has returned, no thread reaches
// the event sink, the log or pid file, libcurl, a spawn or a signal any more, so the owner's
// objects may go and the process may exit while threads of ours still wake.
//
// Files in the application folder: miner.log (every log line, bounded at 4 MiB), miner.pid
// (the running miner's record, read by a later run to adopt it).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "clients/desktop/src/command/event_sink.h"
#include "clients/desktop/src/mining/config/miner_program.h"
#include "clients/desktop/src/mining/unlocked_keys.h"
#include "clients/desktop/src/process/adopted_miner.h"
#include "clients/desktop/src/process/miner_matcher.h"
#include "platform/core/error.h"

namespace zelk::desktop::mining {

inline constexpr std::chrono::milliseconds kRestartLoopPeriod(300);
inline constexpr std::chrono::seconds kRestartDelay(5);
inline constexpr std::chrono::seconds kStopGrace(5);
inline constexpr std::chrono::seconds kStatusPollPeriod(5);

// Free bytes for new files on the volume that holds a folder.
using FreeSpaceSource = std::function<core::Result<uint64_t>(const std::string& dir)>;
FreeSpaceSource VolumeFreeSpace();

struct MiningOptions {
  std::string app_dir;           // holds miner.log, miner.pid and the default data folders
  EventSink* events = nullptr;   // required; outlives the manager
  UnlockedKeys* keys = nullptr;  // required; outlives the manager
  // Which running processes may be taken for the miner (adopted, reaped when stale).
  std::shared_ptr<const process::MinerMatcher> matcher;
  // A miner the start-up of the client took over, and the start of the log ring.
  std::optional<process::AdoptedMiner> adopted;
  std::vector<std::string> logs;
  FreeSpaceSource free_space = VolumeFreeSpace();
  uint64_t mainnet_free_disk_floor;
  uint64_t testnet_free_disk_floor;
  // The client's environment as each start sees it.
  std::function<EnvMap()> environment = CurrentEnvironment;
  std::vector<std::string> shipped_miners = ShippedMinerCandidates();
  // Called after a miner child has started and before it is recorded; an error there fails
  // the start as a failed recording does (a seam for that failure path).
  std::function<core::Status(pid_t)> before_record;

  MiningOptions();
};

class MiningManager {
 public:
  explicit MiningManager(MiningOptions options);
  ~MiningManager();
  MiningManager(const MiningManager&) = delete;
  MiningManager& operator=(const MiningManager&) = delete;

  // `mining_start`: the MiningStatus after a start (or of the miner already running for this
  // wallet), or the refusal's text.
  [[nodiscard]] core::Result<nlohmann::json> Start(const nlohmann::json& config);
  // `mining_start_cleanup`: the CleanupStatus, or the refusal's text.
  [[nodiscard]] core::Result<nlohmann::json> StartCleanup(const nlohmann::json& config);
  // `stop_mining` and `stop_mining_cleanup`: a polite stop now, a forced one 5 s later if the
  // same child still runs and its stop is still pending.
  void Stop();
  void StopCleanup();

  nlohmann::json Status();
  nlohmann::json CleanupStatus();
  // `mining_data_dir_info` for the members "dataDir", "network", "minerAddress" of `input`.
  nlohmann::json DataDirInfo(const nlohmann::json& input);

  // For the shell: a miner, an adopted miner or a pending restart (the clean-up not counted).
  bool MiningActive();
  bool MiningRunning();
  // The pids of the miner child, the clean-up child and the adopted miner still recorded.
  std::vector<pid_t> RecordedPids();
  // SIGKILL to the tree of a recorded pid; any other pid is left alone.
  void KillProcessTree(pid_t pid);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zelk::desktop::mining
