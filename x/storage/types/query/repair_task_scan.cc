#include "x/storage/types/query/repair_task_scan.h"

namespace zelk::storage {

bool RepairTaskScan::Take(const QueryRepairTasksResponse& page) {
  bool fresh = false;
  for (const RepairTaskView& task : page.Tasks) {
    if (!seen_.insert(task.TaskId).second) continue;
    fresh = true;
    tasks_.push_back(task);
  }
  // The next offset counts the tasks of this answer, not `returned`, which the scan never reads.
  const uint64_t next = uint64_t{offset_} + page.Tasks.size();
  if (!page.Truncated || !fresh || next >= kRepairTaskScanOffsetLimit) return false;
  offset_ = static_cast<uint32_t>(next);
  return true;
}

}  // namespace zelk::storage
