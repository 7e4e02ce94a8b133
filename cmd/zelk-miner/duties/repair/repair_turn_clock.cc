#include "cmd/zelk-miner/duties/repair/repair_turn_clock.h"

#include <algorithm>
#include <utility>

#include "cmd/zelk-miner/duties/repair/repair_selection.h"

namespace zelk::miner {

void RepairTurnClock::Observe(int64_t now_unix, const std::vector<storage::RepairTaskView>& pending,
                              const core::BigInt& min_reward) {
  std::map<std::string, int64_t> seen;
  for (const storage::RepairTaskView& task : pending) {
    if (task.Status != "pending" || !RepairRewardMet(min_reward, task)) continue;
    if (auto was = seen_.find(task.TaskId); was != seen_.end()) {
      seen.emplace(task.TaskId, was->second);
      continue;
    }
    // Opened since the scan before, it counts from its opening; else it became claimable between
    // that scan and this one, and counts from this one, which every miner's scans reach within
    // an interval of each other.
    const bool opened_since = !last_scan_ || task.CreatedAtUnix > *last_scan_;
    seen.emplace(task.TaskId, opened_since ? 0 : now_unix);
  }
  seen_ = std::move(seen);
  last_scan_ = now_unix;
}

int64_t RepairTurnClock::TurnsStart(const storage::RepairTaskView& task) const {
  auto it = seen_.find(task.TaskId);
  if (it == seen_.end()) return task.CreatedAtUnix;
  return std::max(task.CreatedAtUnix, it->second);
}

}  // namespace zelk::miner
