// What each block entry of the blocks run while it is installed costs (block_entry_clock.h), by
// its path: a module's hook as "<module>.begin" or "<module>.end", an entry inside one as
// "storagev2.end/ProcessStorageChallengeBlock", "storagev2.end/ProcessLifecycleBlock/AutoFinalize".
// Each path's processor time and, where the clock counts with a store's accesses (point reads,
// walk seeks and steps), the accesses made between its entry's start and end. An entry's figures
// include those of the entries run inside it. Kept apart from the steady network so that how a
// block is measured can change without changing what builds a network's state.
//
//   EntryClock clock;
//   clock.CountWith([&] { return store.Accesses(); });
//   chain::BlockEntryClock* before = chain::SetBlockEntryClock(&clock);
//   driver.RunBlock(...);
//   chain::SetBlockEntryClock(before);
//   EntryClock::Taken taken = clock.Take();  // and from zero again
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chain/block_entry_clock.h"

namespace zelk::bench {

class EntryClock final : public chain::BlockEntryClock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // The store's accesses so far; read as each entry starts and ends.
  using Counter = std::function<uint64_t()>;
  struct Taken {
    std::map<std::string, Duration> cpu;
    std::map<std::string, uint64_t> accesses;  // every path, 0 where nothing is counted
  };

  // Counts with `counter` from the next entry on; an empty one counts nothing.
  void CountWith(Counter counter);

  void Entered(std::string_view pass, std::string_view entry, int depth) override;
  void Took(std::string_view pass, std::string_view entry, int depth,
            std::chrono::nanoseconds cpu) override;

  // What the entries ended since the last Take cost, summed by path.
  Taken Take();

 private:
  struct Open {
    int depth;
    std::string path;
    std::chrono::nanoseconds cpu;
    uint64_t accesses;
  };
  uint64_t Count() const { return counter_ ? counter_() : 0; }

  Counter counter_;
  std::vector<uint64_t> starts_;  // the count as each open entry started, outermost first
  std::vector<Open> open_;        // ended entries whose outermost entry has not
  Taken taken_;
};

}  // namespace zelk::bench
