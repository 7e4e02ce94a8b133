/*
 * Resolves an unset target block time to the reference and rescales per-block amounts by target /
 * 5, which keeps the amount per second the same when blocks come slower or faster.
 */
#include "x/storage/types/params/block_time.h"

#include "platform/core/bigint.h"
#include "platform/core/status_macros.h"
#include "x/storage/types/params/amount_math.h"

namespace zelk::storage {

uint64_t TargetBlockTimeOrDefault(const Params& p) {
  return p.TargetBlockTimeSeconds == 0 ? kReferenceBlockTimeSeconds : p.TargetBlockTimeSeconds;
}

core::Result<core::BigInt> ScaleRewardPerBlockAtTarget(const proto::BigIntField& amount,
                                                       uint64_t target_seconds) {
  if (!amount) return core::BigInt(0);
  if (amount->sign() <= 0) return *amount;
  const uint64_t target = target_seconds == 0 ? kReferenceBlockTimeSeconds : target_seconds;
  if (target == kReferenceBlockTimeSeconds) return *amount;
  // Multiplying before dividing keeps the fraction: 7 at a target of 6 gives 42 / 5 = 8, while
  // dividing first would give 1 × 6 = 6.
  ASSIGN_OR_RETURN(core::BigInt scaled, CheckedMul(*amount, core::BigInt(target)));
  return scaled / kReferenceBlockTimeSeconds;
}

}  // namespace zelk::storage
