// Durations as Go's time package writes and reads them: String() writes "1h2m3.5s", "1m0s",
// "1.5ms", "0s"; ParseDuration reads "90s", "1h30m", "1.5h", "-2m3.5s", "300ms", "0".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::core {

// Hours, minutes and seconds run together with the seconds' fraction (trailing zeros dropped)
// for a second or more; below a second one unit of "ms", "µs" (U+00B5) or "ns" with its
// fraction; "0s" for zero; a leading "-" for a negative duration.
std::string FormatDuration(std::chrono::nanoseconds d);

// Go's time.ParseDuration. Grammar: [-+]? ( [0-9]* ( "." [0-9]* )? unit )+ with at least one
// digit per element, or a lone "0" after the sign; units "ns", "us", "\u00b5s" (U+00B5), "\u03bcs"
// (U+03BC), "ms", "s", "m", "h". Fractions are exact to the nanosecond as Go computes them
// (digits beyond 63 bits of precision are ignored); a total beyond the int64 range fails, also
// where Go's running sum wraps past 2^64 and Go accepts the wrapped value. The
// error texts are Go's, with the text quoted as Go's time package quotes it (bytes outside
// printable ASCII as \xHH, '"' and '\\' escaped): time: invalid duration "<text>",
// time: missing unit in duration "<text>", time: unknown unit "<unit>" in duration "<text>".
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace zelk::core
