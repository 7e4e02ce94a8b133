/*
 * Turns pairs of local and block time into a verdict on the clock. Observe stores the skew, with 0
 * standing for agreement, and the const readers derive the chain's time and the status text from
 * it.
 */
#include "cmd/zelk-miner/core/chain_clock.h"

#include <cstdlib>

namespace zelk::miner {

std::string SkewTextOf(int64_t skew) {
  return "clock is " + std::to_string(std::llabs(skew)) + " s " +
         (skew > 0 ? "ahead of" : "behind") + " the chain";
}

std::string ChainClock::Observe(int64_t local_unix, int64_t block_unix) {
  const int64_t skew = local_unix - block_unix;
  const bool beyond = std::llabs(skew) > kClockSkewTolerance;
  const bool was = beyond_.load();
  const int64_t before = skew_.load();
  skew_ = beyond ? skew : 0;
  beyond_ = beyond;
  // Compares with the previous reading: after 40 s, a skew of 65 s is stored silently (25 more),
  // while 71 s warns again (31 more). Exactly 30 s still counts as agreement.
  if (beyond && (!was || std::llabs(skew - before) > kClockSkewTolerance)) {
    return "WARNING: " + SkewTextOf(skew) +
           "; challenge deadlines, upload authorizations and provider records are judged by "
           "the chain's time; set the system clock right (NTP)";
  }
  if (!beyond && was) return "clock agrees with the chain again";
  return "";
}

std::optional<int64_t> ChainClock::Skew() const {
  if (!beyond_.load()) return std::nullopt;
  return skew_.load();
}

int64_t ChainClock::ChainNow(int64_t local_unix) const { return local_unix - skew_.load(); }

std::string ChainClock::SkewText() const {
  const auto skew = Skew();
  return skew ? SkewTextOf(*skew) : "";
}

}  // namespace zelk::miner
