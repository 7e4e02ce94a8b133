// A governance duration added to a time in Unix seconds. The parameters bound durations from
// below only, so the sum is checked: one past the 64-bit range is a refusal, never a wrapped
// time.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::ostrel {

// `unix_seconds` + `seconds`. Refused (invalid request) with "<name> of <seconds> seconds from
// unix <unix_seconds> overflows the time".
core::Result<int64_t> AddSeconds(int64_t unix_seconds, int64_t seconds, std::string_view name);

}  // namespace zelk::ostrel
