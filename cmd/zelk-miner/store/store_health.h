// What the shard store can do, as the miner last found it: whether its directory is there,
// whether it takes writes, whether its volume has room, and which shards failed their integrity
// check. The store probe, the upload intake, the shard routes and the proving duty report what
// they meet; /health, /status, the status report and the announcement and capacity duties read
// it.
//
// A state is logged once as it begins, then at most every 10 minutes with the count of the
// failures seen meanwhile, and once as it ends; so a store that fails every request writes a
// few lines an hour, not one per request. A shard's integrity failure is logged (by whoever met
// it) the first time only; the repeats are counted in the same 10-minute summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/core/mutex.h"

namespace zelk::miner {

enum class StoreState {
  kOk,
  kMissing,   // the shard directory is gone
  kReadOnly,  // writes are refused (a read-only volume, permissions)
  kFull,      // the volume has no room
  kCorrupt,   // shards failed their integrity check and were not replaced since
};

// "ok", "missing", "read_only", "full", "corrupt".
std::string_view StoreStateName(StoreState s);

struct StoreView {
  StoreState state = StoreState::kOk;
  std::string reason;           // empty when ok
  bool can_store = true;        // false while missing, read-only or full
  uint64_t corrupt_shards = 0;  // shards known to have failed, not replaced since
};

// The state a failed write into the store stands for, by its errno: ENOENT missing; EROFS,
// EACCES, EPERM read only; ENOSPC, EDQUOT full; nothing for any other failure.
std::optional<StoreState> StoreStateOfWriteFailure(const core::Error& e);

class StoreHealth {
 public:
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
  inline static constexpr std::chrono::minutes kSummaryEvery{10};
  // Shards remembered as failed, at most; further ones are counted but not named.
  inline static constexpr size_t kMaxCorruptShards = 4096;

  // `dir_name` names the store in log lines (as configured, never expanded); the reasons that
  // /health and /status give name no path.
  StoreHealth(std::string dir_name, core::LogFn log,
              SteadyClock now = std::chrono::steady_clock::now);

  // A write into the store (or the probe's) failed; failures whose errno stands for no state
  // (StoreStateOfWriteFailure) change nothing.
  void WriteFailed(const core::Error& e);
  // A write (or the probe's) went through: a missing, read-only or full state ends.
  void WriteSucceeded();
  // A shard's bytes failed their integrity check. True the first time for that shard: the
  // caller logs that one; the repeats are counted in the summary.
  bool IntegrityFailed(std::string_view shard_key);
  // The shard was written anew or removed: it no longer counts as corrupt.
  void ShardReplaced(std::string_view shard_key);

  StoreView View() const;
  bool CanStore() const { return View().can_store; }

 private:
  void SummaryLocked(std::chrono::steady_clock::time_point now) REQUIRES(mu_);

  const std::string dir_name_;
  core::LogFn log_;
  SteadyClock now_;
  mutable core::Mutex mu_;
  StoreState write_state_ GUARDED_BY(mu_) = StoreState::kOk;
  std::string write_reason_ GUARDED_BY(mu_);
  uint64_t write_failures_ GUARDED_BY(mu_) = 0;  // since the last line
  uint64_t write_failures_total_ GUARDED_BY(mu_) = 0;  // since the state began
  std::set<std::string, std::less<>> corrupt_ GUARDED_BY(mu_);
  uint64_t corrupt_unnamed_ GUARDED_BY(mu_) = 0;
  uint64_t integrity_repeats_ GUARDED_BY(mu_) = 0;  // since the last line
  std::chrono::steady_clock::time_point next_summary_ GUARDED_BY(mu_){};
};

}  // namespace zelk::miner
