/*
 * Adds a duration to a Unix time and turns a sum outside the signed 64-bit range into an
 * invalid-request refusal naming the duration.
 */
#include "x/ostrel/keeper/time_sum.h"

#include <string>

#include "x/ostrel/types/errors.h"

namespace zelk::ostrel {

core::Result<int64_t> AddSeconds(int64_t unix_seconds, int64_t seconds, std::string_view name) {
  int64_t sum = 0;
  // Plain signed addition would be undefined on overflow, so the builtin detects it before sum is
  // used.
  if (__builtin_add_overflow(unix_seconds, seconds, &sum)) {
    return Refuse(kErrInvalidRequest, std::string(name) + " of " + std::to_string(seconds) +
                                          " seconds from unix " + std::to_string(unix_seconds) +
                                          " overflows the time");
  }
  return sum;
}

}  // namespace zelk::ostrel
