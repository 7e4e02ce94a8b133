/*
 * Turns the outcome of shard writes and integrity checks into one reported state and a limited
 * number of log lines. WriteFailed derives a state from the errno and holds it until
 * WriteSucceeded clears it, while IntegrityFailed and ShardReplaced keep a separate record of bad
 * shards. Both records share one mutex and one summary deadline. No timer runs: a summary is
 * written only when a further repeat arrives at or after that deadline. View joins the two
 * records, and a write state takes precedence over corruption.
 */
#include "cmd/zelk-miner/store/store_health.h"

#include <cerrno>

#include "platform/core/duration_text.h"
#include "platform/os/errno_error.h"

namespace zelk::miner {

std::string_view StoreStateName(StoreState s) {
  switch (s) {
    case StoreState::kOk:
      return "ok";
    case StoreState::kMissing:
      return "missing";
    case StoreState::kReadOnly:
      return "read_only";
    case StoreState::kFull:
      return "full";
    case StoreState::kCorrupt:
      return "corrupt";
  }
  return "ok";
}

std::optional<StoreState> StoreStateOfWriteFailure(const core::Error& e) {
  switch (os::ErrnoOf(e)) {
    case ENOENT:
      return StoreState::kMissing;
    case EROFS:
    case EACCES:
    case EPERM:
      return StoreState::kReadOnly;
    case ENOSPC:
    case EDQUOT:
      return StoreState::kFull;
    default:
      return std::nullopt;
  }
}

StoreHealth::StoreHealth(std::string dir_name, core::LogFn log, SteadyClock now)
    : dir_name_(std::move(dir_name)), log_(std::move(log)), now_(std::move(now)) {}

void StoreHealth::WriteFailed(const core::Error& e) {
  const std::optional<StoreState> state = StoreStateOfWriteFailure(e);
  if (!state) return;
  // The reason gives the system's words for the failure and no path of this machine: it goes
  // to /status and /health, which anyone may read. The log lines name the store as configured.
  const std::string why = os::ErrnoText(os::ErrnoOf(e));
  std::string reason;
  switch (*state) {
    case StoreState::kMissing:
      reason = "the shard directory is missing";
      break;
    case StoreState::kReadOnly:
      reason = "the shard directory does not take writes (" + why + ")";
      break;
    // Only kFull gets here, since StoreStateOfWriteFailure yields neither kOk nor kCorrupt.
    default:
      reason = "the data volume is full (" + why + ")";
      break;
  }
  core::MutexLock lock(mu_);
  const auto now = now_();
  // A changed reason opens a new state even if the enum value is the same: EROFS followed by
  // EACCES is read only both times, but the errno text is part of the reason, so it is logged anew
  // and the total restarts at 1.
  if (write_state_ != *state || write_reason_ != reason) {
    write_state_ = *state;
    write_reason_ = std::move(reason);
    // The failure that opens the state gets its own line, so it counts in the total but not among
    // the "more" failures of the next summary.
    write_failures_ = 0;
    write_failures_total_ = 1;
    next_summary_ = now + kSummaryEvery;
    if (log_) {
      log_("shard store " + dir_name_ + ": " + write_reason_ +
           "; refusing shards until it is fixed");
    }
    return;
  }
  ++write_failures_;
  ++write_failures_total_;
  SummaryLocked(now);
}

void StoreHealth::WriteSucceeded() {
  core::MutexLock lock(mu_);
  if (write_state_ == StoreState::kOk) return;
  // Logged before the reset below, because the line needs the total.
  if (log_) {
    log_("shard store " + dir_name_ + ": takes writes again after " +
         std::to_string(write_failures_total_) + " failed write(s); taking shards");
  }
  write_state_ = StoreState::kOk;
  write_reason_.clear();
  write_failures_ = write_failures_total_ = 0;
}

bool StoreHealth::IntegrityFailed(std::string_view shard_key) {
  core::MutexLock lock(mu_);
  const auto now = now_();
  if (corrupt_.contains(shard_key)) {
    ++integrity_repeats_;
    SummaryLocked(now);
    return false;
  }
  if (corrupt_.size() < kMaxCorruptShards) {
    corrupt_.emplace(shard_key);
  } else {
    ++corrupt_unnamed_;
  }
  // With repeats already waiting the running deadline stands, so a stream of newly corrupt shards
  // cannot keep putting off their summary.
  if (integrity_repeats_ == 0) next_summary_ = now + kSummaryEvery;
  return true;
}

void StoreHealth::ShardReplaced(std::string_view shard_key) {
  core::MutexLock lock(mu_);
  if (auto it = corrupt_.find(shard_key); it != corrupt_.end()) corrupt_.erase(it);
}

void StoreHealth::SummaryLocked(std::chrono::steady_clock::time_point now) {
  if (now < next_summary_) return;
  const std::string span = core::FormatDuration(kSummaryEvery);
  if (log_ && write_state_ != StoreState::kOk && write_failures_ > 0) {
    log_("shard store " + dir_name_ + ": " + write_reason_ + " (" +
         std::to_string(write_failures_) +
         " more failed write(s) in the last " + span + ")");
  }
  if (log_ && integrity_repeats_ > 0) {
    log_("shard store " + dir_name_ + ": " + std::to_string(integrity_repeats_) +
         " repeated integrity failure(s) in the last " + span + " (" +
         std::to_string(corrupt_.size() + corrupt_unnamed_) + " shard(s) known corrupt)");
  }
  // Cleared even when no line was written, so without a log function the counts do not build up.
  write_failures_ = 0;
  integrity_repeats_ = 0;
  next_summary_ = now + kSummaryEvery;
}

StoreView StoreHealth::View() const {
  core::MutexLock lock(mu_);
  StoreView v;
  v.corrupt_shards = corrupt_.size() + corrupt_unnamed_;
  // A write state hides corruption in the state and reason, but corrupt_shards still carries the
  // count. Corruption alone leaves can_store true.
  if (write_state_ != StoreState::kOk) {
    v.state = write_state_;
    v.reason = write_reason_;
    v.can_store = false;
  } else if (v.corrupt_shards > 0) {
    v.state = StoreState::kCorrupt;
    v.reason = std::to_string(v.corrupt_shards) +
               " shard(s) failed their integrity check and await repair";
  }
  return v;
}

}  // namespace zelk::miner
