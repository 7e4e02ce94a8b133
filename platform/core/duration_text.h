// Durations as Go's time.Duration.String() writes them: "1h2m3.5s", "1m0s", "1.5ms", "0s".
#pragma once

#include <chrono>
#include <string>

namespace zelk::core {

// Hours, minutes and seconds run together with the seconds' fraction (trailing zeros dropped)
// for a second or more; below a second one unit of "ms", "µs" (U+00B5) or "ns" with its
// fraction; "0s" for zero; a leading "-" for a negative duration.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace zelk::core
