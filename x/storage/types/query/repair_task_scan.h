// One poll of the pending repair tasks, page by page. The scan asks for a further page while
// the last answer said that one exists (`truncated`), that answer brought at least one task id
// not seen before, and the next offset stays below 5000. Tasks are kept once per task_id, in
// the order first seen.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "proto/zelk/storage/query.zpb.h"

namespace zelk::storage {

inline constexpr uint32_t kRepairTaskScanOffsetLimit = 5000;

class RepairTaskScan {
 public:
  // The offset of the next page to ask for; 0 before the first.
  uint32_t NextOffset() const { return offset_; }
  // Takes one page; returns true when a further page is to be asked for.
  bool Take(const QueryRepairTasksResponse& page);
  const std::vector<RepairTaskView>& Tasks() const { return tasks_; }

 private:
  uint32_t offset_ = 0;
  std::set<std::string> seen_;
  std::vector<RepairTaskView> tasks_;
};

}  // namespace zelk::storage
