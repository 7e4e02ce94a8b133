/*
 * Computes the capacity to declare by applying upper bounds first and lower bounds last, so that
 * the lower ones win, then judges whether the change is large enough to act on. Neither step keeps
 * state.
 */
#include "cmd/zelk-miner/store/capacity_target.h"

#include <algorithm>
#include <limits>

namespace zelk::miner {
namespace {

constexpr uint64_t kMinAdjustment = 10'000'000'000;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

// With total 1000, free 700, reserve 100 and used 400, the sum 400 + 600 = 1000 is cut to 900 by
// the volume; a ceiling of 800 then gives 800.
uint64_t CapacityScaleTarget(const CapacityInputs& in) {
  const uint64_t headroom = in.free > in.reserve ? in.free - in.reserve : 0;
  uint64_t t = SaturatingAdd(in.used, headroom);
  if (in.total > in.reserve && in.total - in.reserve < t) t = in.total - in.reserve;
  if (in.ceiling > 0 && in.ceiling < t) t = in.ceiling;
  if (in.max > 0 && in.max < t) t = in.max;
  t = std::max(t, in.floor);
  return std::max(t, SaturatingAdd(in.used, in.reserved));
}

bool ShouldAdjustCapacity(uint64_t current, uint64_t target) {
  if (target > current) return target - current >= kMinAdjustment;
  const uint64_t drop = current - target;
  // From 1000 GB a drop of 30 GB is ignored (under 50), one of 50 GB is taken.
  return drop >= kMinAdjustment && drop >= current / 20;
}

}  // namespace zelk::miner
