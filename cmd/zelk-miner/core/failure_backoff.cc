/*
 * Maps a run of failures to an unjittered wait through core::Backoff; FailureBackOff applies its
 * jitter to the result afterwards.
 */
#include "cmd/zelk-miner/core/failure_backoff.h"

#include "platform/core/retry.h"

namespace zelk::miner {

Duration BackedOff(Duration first, int failures, Duration most) {
  if (failures <= 0) return Duration::zero();
  return core::Backoff{.initial = first, .growth = core::Backoff::Growth::kDoubling, .cap = most}
      .Delay(failures);
}

}  // namespace zelk::miner
