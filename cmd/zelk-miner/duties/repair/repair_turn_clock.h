// When each pending task's turns began, as this miner saw it. A task's record only says when it
// opened; it may become claimable much later: opened without a reward and funded blocks after,
// or back from a claim that lapsed. Counted from its opening, every miner's turn would have come
// by then and all of them would claim at once, one claim in the block taking. So the turns of a
// task first seen claimable at a later scan count from that scan: each miner's own sighting,
// within one scan interval of the others'. A task that opened after the scan before, or one
// seen at the first scan (nothing known before it), counts from its opening. A task that leaves
// the pending list (claimed, completed, dropped) is forgotten, so one that comes back starts
// again. Bounded by the pending list read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "proto/zelk/storage/query.zpb.h"

namespace zelk::miner {

class RepairTurnClock {
 public:
  // One scan's pending tasks, read at `now_unix`; those whose reward does not meet
  // `min_reward` (RepairRewardMet) are not claimable yet.
  void Observe(int64_t now_unix, const std::vector<storage::RepairTaskView>& pending,
               const core::BigInt& min_reward);
  // Where the task's turns count from: its opening, or the scan that first saw it claimable when
  // that is later. A task not observed counts from its opening.
  int64_t TurnsStart(const storage::RepairTaskView& task) const;

 private:
  std::optional<int64_t> last_scan_;
  // Task id -> the scan that first saw it claimable, 0 when it counts from its opening.
  std::map<std::string, int64_t> seen_;
};

}  // namespace zelk::miner
