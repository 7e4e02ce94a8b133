/*
 * Turns stake into a byte capacity and uses it as a cap on reward weight and on a given capacity.
 * Both callers share CapacityBytesForStake and pass on its error, but with a nonzero rate they
 * treat missing stake differently: the weight becomes zero, while the capacity stays uncapped.
 */
#include "x/storage/types/params/stake_capacity.h"

#include <limits>

#include "platform/core/bigint.h"
#include "platform/core/status_macros.h"
#include "x/storage/types/params/amount_math.h"
#include "x/storage/types/params/params_amounts.h"

namespace zelk::storage {

core::Result<core::BigInt> CapacityBytesForStake(const proto::BigIntField& stake,
                                                 uint64_t bytes_per_token) {
  if (bytes_per_token == 0 || !stake || stake->sign() <= 0) return core::BigInt(0);
  // Only whole tokens count: 2.9 OST at 1000000000 bytes each gives 2000000000.
  const core::BigInt whole = *stake / OneOst();
  if (whole.is_zero()) return core::BigInt(0);
  return CheckedMul(whole, core::BigInt(bytes_per_token));
}

core::Result<RewardWeight> RewardWeightBytesOf(uint64_t stored_bytes,
                                               const proto::BigIntField& stake, const Params& p) {
  const core::BigInt weight(stored_bytes);
  // A zero rate switches the cap off, and the weight is the full stored size.
  if (p.RewardCapacityBytesPerOst == 0) return RewardWeight{weight, 0, false};
  ASSIGN_OR_RETURN(core::BigInt cap, CapacityBytesForStake(stake, p.RewardCapacityBytesPerOst));
  if (cap.sign() > 0) return RewardWeight{weight < cap ? weight : cap, cap, true};
  return RewardWeight{0, 0, true};
}

core::Result<uint64_t> StakeCappedCapacityBytesOf(uint64_t capacity_bytes,
                                                  const proto::BigIntField& stake,
                                                  const Params& p) {
  if (capacity_bytes == 0) return uint64_t{0};
  if (!stake || stake->sign() <= 0 || p.RewardCapacityBytesPerOst == 0) return capacity_bytes;
  ASSIGN_OR_RETURN(core::BigInt cap, CapacityBytesForStake(stake, p.RewardCapacityBytesPerOst));
  // Reached by a positive stake below one whole token.
  if (cap.is_zero()) return uint64_t{0};
  // A larger cap cannot bind, and the test keeps the cast below in range.
  if (cap > std::numeric_limits<uint64_t>::max()) return capacity_bytes;
  const uint64_t cap64 = static_cast<uint64_t>(cap);
  return capacity_bytes < cap64 ? capacity_bytes : cap64;
}

}  // namespace zelk::storage
