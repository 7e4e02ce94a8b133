/*
 * Holds the installed clock and the count of open entries per thread, so entries on one thread
 * never alter another's depth.
 */
#include "platform/chain/block_entry_clock.h"

#include <time.h>

#include <utility>

namespace zelk::chain {

namespace {
thread_local BlockEntryClock* installed = nullptr;
thread_local int open_entries = 0;
}  // namespace

BlockEntryClock* SetBlockEntryClock(BlockEntryClock* clock) {
  return std::exchange(installed, clock);
}

namespace detail {

BlockEntryClock* CurrentBlockEntryClock() { return installed; }

std::chrono::nanoseconds ThreadCpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Gives the count before the increment: the outermost entry gets 0, one nested in it 1.
int EnterBlockEntry() { return open_entries++; }
void LeaveBlockEntry() { --open_entries; }

}  // namespace detail

}  // namespace zelk::chain
