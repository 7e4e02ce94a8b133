// The repair executor: at a fixed interval it reads the pending repair tasks from the chain
// node, keeps those this miner may and wants to take (repair_selection.h), and runs each in a
// worker of its own: claim it, confirm the claim on the chain, obtain and store the shard
// (shard_acquire.h), submit the completion with its leaf proof (repair_messages.h) and read
// back how the chain settled it.
//
// Concurrency: one loop runs the scans one after another; at most `concurrency` workers run at
// once, each on its own task. One mutex guards the in-flight set and the cool-down map and is never
// held across a chain read, a fetch or a submission. A task id stays in flight from the moment its
// worker is decided until the worker has ended. A finished worker wakes the loop so free slots are
// refilled at once. The tasks go by turns (repair_turn.h), counted from when each became claimable
// (repair_turn_clock.h): the ones ranked first for this miner at once, others only after their
// first miners had their time; a miner that cannot read the registry keeps to the turns of its last
// read, never first by default. A chain refusal of either transaction cools the task down for 10
// minutes, unless the task reads as another miner's by then: a claim that lost a race is tried
// again as soon as the winner's claim lapses. A claim whose block is behind it while the task still
// reads open (the block refused the claim: the move would break the segment's diversity, say) cools
// down the same way: the same claim would meet the same refusal at every scan. A shard that cannot
// be had yet (its sources unreadable for the moment) is asked for again while the claim has time
// left, since the claim cannot be given back: the task would otherwise wait for it to lapse. The
// executor keeps no state across restarts: a claim left by a failed worker lapses on the chain.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/duties.h"
#include "cmd/zelk-miner/core/failure_backoff.h"
#include "cmd/zelk-miner/core/tx_client.h"
#include "cmd/zelk-miner/duties/repair/repair_selection.h"
#include "cmd/zelk-miner/duties/repair/repair_turn.h"
#include "cmd/zelk-miner/duties/repair/repair_turn_clock.h"
#include "cmd/zelk-miner/duties/repair/shard_acquire.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/http/cancel_token.h"
#include "proto/zelk/storage/query.zpb.h"
#include "platform/core/mutex.h"

namespace zelk::miner {


inline constexpr Duration kDefaultRepairInterval = std::chrono::minutes(2);
inline constexpr Duration kDefaultRepairTaskTimeout = std::chrono::minutes(10);
inline constexpr Duration kRepairCoolDown = std::chrono::minutes(10);
inline constexpr uint32_t kRepairTaskPageLimit = 200;
// A claim included in a block after which the task does not read as claimed by this miner.
inline constexpr core::ErrorKind kRepairClaimNotTaken{"repair", 1};
// A claim that failed without the chain's refusal: its submission failed for a reason of the
// moment (the gateway or the node slow or down, the transaction client cooling down), or the
// claim could not be seen taken. While claims fail so, a scan starts no worker, and reads
// nothing, until kRepairClaimRetry after the last such failure, doubling with each further one
// up to kRepairClaimRetryMost; a claim that the chain settled either way ends the waits. A
// worker would otherwise take the task, or the next one, again at once, and every slot would
// keep a submission of up to 90 s going against a chain that cannot take it.
inline constexpr core::ErrorKind kRepairClaimUnsettled{"repair", 2};
inline constexpr std::chrono::seconds kRepairClaimRetry{5};
inline constexpr std::chrono::seconds kRepairClaimRetryMost{30};
// The registry read for the turns of a scan: pages of 200, at most 1,000 miners.
inline constexpr uint32_t kRepairPeerPageLimit = 200;
inline constexpr uint32_t kRepairPeerPages = 5;
// The miners a registry read found serve the turns of the scans for this long before it is
// read again: every miner reading the whole registry at every scan would load the chain node
// until its reads time out. A read that fails leaves the turns to the miners read before; a
// miner that has never read the registry knows no turns and takes only the tasks left open
// this long, the turns of a network of a dozen miners, so that it does not claim at once
// together with every miner whose read failed.
inline constexpr std::chrono::seconds kRepairPeersKept{30};
// While no registry read has worked, the registry is asked again this long after the first
// failed read, doubling with each further one up to kRepairPeersKept: a node already timing
// out is not asked at every scan.
inline constexpr std::chrono::seconds kRepairPeersRetry{5};
inline constexpr std::chrono::seconds kRepairTurnsUnknownWait{60};
// While the pending tasks, the miner's own record or the parameters cannot be read, a scan
// asks again only this long after the last scan whose read failed, doubling with each further
// one up to kRepairTasksRetryMost (failure_backoff.h); so are the intents' receipts after a
// failed read.
inline constexpr std::chrono::seconds kRepairTasksRetry{5};
inline constexpr std::chrono::seconds kRepairTasksRetryMost{30};
// The receipts of a task's intent are read by the miners ranked this far at most and by the one
// whose turn came, at most this many reads a scan and none after one that failed (the rest at
// the next scan, or never for a miner far down the order: without them its turn only comes
// later).
inline constexpr size_t kRepairHoldersReadRank = 8;
inline constexpr uint32_t kRepairHoldersReadsPerScan = 8;
inline constexpr uint64_t kRepairClaimGas = 1'500'000;
inline constexpr uint64_t kRepairCompleteGas = 2'500'000;
// A failed acquisition is tried again up to four times, after 1, 2, 4 and 8 s, while the claim
// lasts, each try cut off this long before the claim's deadline so that the completion still
// lands in it. A segment that stays unreadable costs no more than five rebuilds of one claim.
inline constexpr std::chrono::seconds kRepairFirstRetryWait{1};
inline constexpr int kRepairAcquireRetries = 4;
inline constexpr std::chrono::seconds kRepairCompletionMargin{10};

// The settings with their fallbacks: an interval or task time-out of 0 or less becomes
// 2 min or 10 min, a concurrency of 0 or less becomes 1.
RepairSettings NormalizeRepairSettings(RepairSettings s);

struct RepairExecutorEnv {
  ChainQueryClient* chain = nullptr;  // none: the executor stays off
  TxClient* tx = nullptr;             // none: the executor stays off
  std::string own_address;            // bech32; the signer of both messages
  std::string own_address_hex;        // "0x" form
  // The wall clock of deadlines and cool-downs.
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  // The free bytes of the data directory; nothing when no directory is set.
  std::function<std::optional<core::Result<uint64_t>>()> disk_free;
  core::LogFn log = core::LogToStderr;
  // Waits `delay` or until the token ends (its error then). The waits between tries of an
  // acquisition go through it.
  RetryWait wait = WaitOrCancel;
  // Scales the back-offs' waits after failed reads (failure_backoff.h); none: unscaled.
  JitterFn jitter = JitterDelay;
};

class RepairExecutor {
 public:
  using Clock = std::chrono::system_clock;
  // `settings` pass through NormalizeRepairSettings.
  RepairExecutor(RepairExecutorEnv env, ShardAcquirer acquirer, RepairSettings settings);
  // Joins every worker (they end with the context they were given).
  ~RepairExecutor();
  RepairExecutor(const RepairExecutor&) = delete;
  RepairExecutor& operator=(const RepairExecutor&) = delete;

  // The loop: logs why it stays off and returns, or logs its settings, scans at once and then
  // on each tick or wake-up until the context ends, then joins its workers (which share the
  // context and so end with it).
  void Loop(const Context& ctx);

  // One scan: drops lapsed cool-downs, reads the candidates and starts workers for the tasks
  // it wants while slots are free.
  void Scan(const Context& ctx);
  // Waits until no worker runs (tests).
  void WaitIdle();

  // The pending tasks in the chain's order, each once. Errors: "repair tasks come from
  // consensus state: -chain-rpc is not configured", "query repair tasks at offset %d: %w".
  [[nodiscard]] core::Result<std::vector<storage::RepairTaskView>> FetchCandidates(
      const http::CancelToken& cancel);
  // One task from claim to outcome under the task time-out; nothing on a settled repair.
  [[nodiscard]] core::Status RunTask(const http::CancelToken& cancel,
                                     const storage::RepairTaskView& task);
  // How the chain settled the completion submitted as `tx_hash`.
  [[nodiscard]] core::Status InspectOutcome(const http::CancelToken& cancel,
                                            const std::string& tx_hash,
                                            const storage::RepairTaskView& task);
  struct DrainSlot {
    bool held = false;
    std::string holder;
  };
  // Whether this miner holds the task's receipt slot. "read receipts for intent %s: %w".
  [[nodiscard]] core::Result<DrainSlot> DrainSlotHeldBySelf(const http::CancelToken& cancel,
                                                            const storage::RepairTaskView& task);
  // The own miner record and the parameters, or nothing (logged) when either read fails.
  std::optional<RepairEligibility> ReadEligibility(const http::CancelToken& cancel);
  // The miners that could take a repair now (repair_turn.h), or nothing (logged) when the
  // registry cannot be read; of a registry larger than a scan reads, those read (logged).
  std::optional<std::vector<RepairPeer>> ReadPeers(const http::CancelToken& cancel,
                                                   int64_t now_unix,
                                                   const storage::Params& params);
  // The miners the scan's turns go by: those of the last registry read, read again once they
  // are kRepairPeersKept old; nothing while the registry has never been read (asked again
  // kRepairPeersRetry after a failed read, doubling to kRepairPeersKept).
  const std::optional<std::vector<RepairPeer>>& PeersForTurns(const http::CancelToken& cancel,
                                                              std::chrono::system_clock::time_point now,
                                                              const storage::Params& params);
  // The assignee, when the task now reads as claimed or completed by another miner.
  std::optional<std::string> TakenByAnother(const http::CancelToken& cancel,
                                            const storage::RepairTaskView& task);

  const RepairSettings& Settings() const { return settings_; }

 private:
  // `started`: when the scan that started it read its clock.
  void Worker(const Context& ctx, storage::RepairTaskView task, Clock::time_point started);
  // A worker started at `started` ended: its claim failed without a refusal (`unsettled`), or
  // the chain settled it. Failures of workers started before the last one counted are of the
  // same moment and count once.
  void ClaimEnded(bool unsettled, Clock::time_point started);
  // The claimed task's shard: an acquisition tried again (kRepairAcquireRetries times at
  // most) while the claim leaves time for one more and the completion after it, each ending
  // with the claim (the first at its deadline, the later ones when only the completion's time
  // is left); the last failure then. A try starts with the source shards the tries before it
  // read (KeptShards).
  // A shard in hand is logged with how its copies were read ("repair %s: shard
  // in hand: %d read from holders directly, %d through the gateway's relay", or "... shard in
  // hand from the miner's own store").
  core::Result<core::Bytes> AcquireWhileClaimed(const http::CancelToken& cancel,
                                                const storage::RepairTaskView& held);
  void Wake();
  // What the turns of a scan whose registry read failed go by, for its log line.
  std::string TurnsLeftText() const;

  RepairExecutorEnv env_;
  ShardAcquirer acquirer_;
  RepairSettings settings_;

  core::Mutex mu_;
  size_t started_ = 0;  // workers started; read and written by the scans alone
  // The last registry read that succeeded and when the registry was last asked; the scans'
  // alone.
  std::optional<std::vector<RepairPeer>> peers_;
  std::optional<std::chrono::system_clock::time_point> peers_asked_;
  // The back-offs of the scans' reads (the scans' alone): the scan's own (the pending tasks,
  // the miner's record and the parameters), the registry's while it has never been read, and
  // the intents' receipts.
  FailureBackOff<std::chrono::system_clock::time_point> scan_reads_, peer_reads_, receipt_reads_;
  RepairTurnClock turn_clock_;  // the scans' alone
  // The claims' back-off (kRepairClaimUnsettled), the last failure it counted and the time the
  // loop is to scan again once it has passed.
  FailureBackOff<Clock::time_point> claims_ GUARDED_BY(mu_);
  std::optional<Clock::time_point> claim_failed_at_ GUARDED_BY(mu_);
  std::optional<Clock::time_point> claims_due_ GUARDED_BY(mu_);
  // Task id -> the miners of its segment that could not take it (RepairSegmentFullHolders), for
  // the tasks of the last pending list read whose receipts were read; the scans' alone.
  std::map<std::string, std::vector<std::string>> full_holders_;
  std::set<std::string> in_flight_ GUARDED_BY(mu_);
  std::map<std::string, std::chrono::system_clock::time_point> cool_down_ GUARDED_BY(mu_);
  int64_t running_ GUARDED_BY(mu_) = 0;
  bool wake_ GUARDED_BY(mu_) = false;
  std::condition_variable cv_;
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Started by the scans, joined once done (by the next scan) or at the end.
  std::vector<Running> workers_;
};

}  // namespace zelk::miner
