/*
 * Lowers the minimum stake by a capped slack to give the floor for serving.
 */
#include "x/storage/types/params/serving_stake.h"

#include "platform/core/bigint.h"

#include <algorithm>

namespace zelk::storage {

core::BigInt MinServingStake(const Params& p) {
  if (!p.MinMinerStake || p.MinMinerStake->sign() <= 0) return 0;
  uint32_t slack =
      p.ServingStakeSlackBps == 0 ? kDefaultServingStakeSlackBps : p.ServingStakeSlackBps;
  slack = std::min(slack, kMaxServingStakeSlackBps);
  const uint32_t keep = 10000 - slack;
  const core::BigInt& stake = *p.MinMinerStake;
  const core::BigInt q = stake / 10000;
  const core::BigInt r = stake % 10000;
  // With stake 25000 and keep 9000, q is 2 and r is 5000, giving 18000 + 4500 = 22500.
  return q * keep + r * keep / 10000;
}

}  // namespace zelk::storage
