// The holders whose shard reads were slow for this miner's rebuilds a moment ago. A burst of
// repairs reads the same few holders, and one of them, its link narrow or its line long, holds
// every read of it back: a rebuild that can make up its shards elsewhere reads such a holder
// only as a spare, and leaves it to the reads that have no other source.
//
// A holder is marked by a read that failed or went on past its slow mark (ShardAcquireEnv), and
// cleared by a read that came within it; a mark lasts kSlowSourceMemory. At most
// kSlowSourcesKept holders are marked at once (the oldest mark goes first). Safe for concurrent
// use.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/core/mutex.h"

namespace zelk::miner {

inline constexpr std::chrono::seconds kSlowSourceMemory{60};
inline constexpr size_t kSlowSourcesKept = 1024;

class SlowSources {
 public:
  using Clock = std::chrono::steady_clock;

  // A holder's read ended at `now`: `slow` when it failed or came after its mark. An empty
  // holder is never marked.
  void Record(std::string_view holder, bool slow, Clock::time_point now = Clock::now());
  bool Slow(std::string_view holder, Clock::time_point now = Clock::now()) const;

 private:
  mutable core::Mutex mu_;
  std::map<std::string, Clock::time_point, std::less<>> marked_ GUARDED_BY(mu_);  // when marked
};

}  // namespace zelk::miner
