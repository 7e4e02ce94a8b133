// What each block entry costs, for the benchmarks that watch a block's work grow with the
// chain's state. A clock installed on a thread is told, for every entry that thread runs
// through RunBlockEntry (block_entry.h): the pass it belongs to (the event type its failure
// would be named with), its name, how many entries it runs inside, and the processor time the
// calling thread spent on it, its branch's write included. Nested entries are told on their
// own and inside their outer entry's time. A clock that measures more than time (a store's
// reads, say) is also told as each entry starts, before its branch is made and its time taken,
// so that what it reads at the start and at the end covers the entry alone. Without a clock
// nothing is measured.
#pragma once

#include <chrono>
#include <string_view>

namespace zelk::chain {

class BlockEntryClock {
 public:
  virtual ~BlockEntryClock() = default;
  // `depth` is 0 for an entry that runs inside no other.
  virtual void Took(std::string_view pass, std::string_view entry, int depth,
                    std::chrono::nanoseconds cpu) = 0;
  // Told as an entry starts, with the depth Took will give it; by default nothing is done.
  virtual void Entered(std::string_view pass, std::string_view entry, int depth) {
    (void)pass;
    (void)entry;
    (void)depth;
  }
};

// Installs `clock` (not owned; nullptr for none) for the calling thread and gives back the
// clock installed before.
BlockEntryClock* SetBlockEntryClock(BlockEntryClock* clock);

namespace detail {
// The calling thread's clock, or nullptr.
BlockEntryClock* CurrentBlockEntryClock();
// The calling thread's processor time.
std::chrono::nanoseconds ThreadCpuNow();
// The entries open on the calling thread; Enter gives the depth of the entry it opens.
int EnterBlockEntry();
void LeaveBlockEntry();
}  // namespace detail

}  // namespace zelk::chain
