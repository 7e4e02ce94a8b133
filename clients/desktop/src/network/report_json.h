// The diagnostics report as the page's network panel reads it: compact JSON, every key of
// every record always written in its declared order (probe_records.h), an absent optional as
// null, a list as an array ([] when empty).
//
// Strings: '"', '\\' and U+0000..U+001F escaped (\b \t \n \f \r, else \u00xx in lower-case
// hex); everything else, "/" and non-ASCII included, as UTF-8 unchanged. Integers in plain
// decimal. bytesPerSecond: the shortest decimal that reads back to the same double, with ".0"
// after a whole number below 1e16 (2097152.0) and an exponent ("1e16", "1.5e-7") from 1e16 up
// and below 1e-5; a value that is not finite is null.
#pragma once

#include <string>

#include "clients/desktop/src/network/probe_records.h"

namespace zelk::desktop::network {

std::string WriteDiagnosticsJson(const NetworkDiagnostics& report);

// The number form of bytesPerSecond on its own ("null" for a value that is not finite).
std::string ReportNumber(double value);

}  // namespace zelk::desktop::network
