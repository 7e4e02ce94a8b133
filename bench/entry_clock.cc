#include "bench/entry_clock.h"

#include <utility>

#include "platform/chain/block_entry.h"

namespace zelk::bench {

namespace {
constexpr uint64_t kUnknown = ~uint64_t{0};
}  // namespace

void EntryClock::CountWith(Counter counter) { counter_ = std::move(counter); }

void EntryClock::Entered(std::string_view pass, std::string_view entry, int depth) {
  (void)pass;
  (void)entry;
  // An entry's depth is the number open around it: a deeper start left over belongs to an entry
  // that never ended on this clock, and an outer entry that started before the clock was
  // installed has no start to count from.
  starts_.resize(static_cast<size_t>(depth), kUnknown);
  starts_.push_back(Count());
}

void EntryClock::Took(std::string_view pass, std::string_view entry, int depth,
                      std::chrono::nanoseconds cpu) {
  uint64_t accesses = 0;
  if (starts_.size() == static_cast<size_t>(depth) + 1) {
    if (starts_.back() != kUnknown) accesses = Count() - starts_.back();
    starts_.pop_back();
  }
  std::string name(entry);
  if (depth == 0) {
    if (pass == chain::kBeginBlockFailedEvent) name += ".begin";
    if (pass == chain::kEndBlockFailedEvent) name += ".end";
  }
  // The entries told since the last one at this depth or above ran inside this one.
  for (auto it = open_.rbegin(); it != open_.rend() && it->depth > depth; ++it) {
    it->path = name + "/" + it->path;
  }
  open_.push_back({depth, std::move(name), cpu, accesses});
  if (depth > 0) return;
  for (const Open& o : open_) {
    taken_.cpu[o.path] += std::chrono::duration_cast<Duration>(o.cpu);
    taken_.accesses[o.path] += o.accesses;
  }
  open_.clear();
}

EntryClock::Taken EntryClock::Take() { return std::exchange(taken_, {}); }

}  // namespace zelk::bench
