// The miner's clock against the chain's: the skew between the local clock and the latest block
// time the chain node reports, and the chain's time the rules are judged by (challenge
// deadlines, authorisation windows, the provider record's expiry). A skew within
// kClockSkewTolerance counts as none: a block's time trails the present by up to a few block
// intervals.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace zelk::miner {

inline constexpr int64_t kClockSkewTolerance = 30;  // seconds

class ChainClock {
 public:
  // A reading: the local clock showed `local_unix` when the chain's latest block had
  // `block_unix`. Returns the text to log when the verdict changed (a skew found, changed by
  // more than the tolerance, or gone), else "".
  std::string Observe(int64_t local_unix, int64_t block_unix);
  // The skew in seconds (local minus chain) while it is beyond the tolerance; nullopt when none
  // is known or it is within.
  std::optional<int64_t> Skew() const;
  // The chain's time for the local `local_unix`.
  int64_t ChainNow(int64_t local_unix) const;
  // "clock is N s ahead of the chain" / "behind", or "" without a skew.
  std::string SkewText() const;

 private:
  std::atomic<int64_t> skew_{0};
  std::atomic<bool> beyond_{false};
};

// "clock is N s ahead of the chain" or "clock is N s behind the chain".
std::string SkewTextOf(int64_t skew);

}  // namespace zelk::miner
