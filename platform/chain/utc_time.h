// The UTC calendar view of a Unix time (proleptic Gregorian calendar, no leap seconds).
#pragma once

#include <cstdint>

namespace zelk::chain {

struct UtcTime {
  int64_t year;
  unsigned month;   // 1..12
  unsigned day;     // 1..31
  unsigned hour;    // 0..23
  unsigned minute;  // 0..59
  unsigned second;  // 0..59
  bool operator==(const UtcTime&) const = default;
};

// Defined for every int64 count of seconds (times before 1970 included).
UtcTime UtcFromUnix(int64_t unix_seconds);

}  // namespace zelk::chain
