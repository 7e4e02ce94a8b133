/*
 * Checks the conversion of Unix seconds to UTC calendar fields against fixed pairs around day,
 * leap-day and year-range edges.
 */
#include "platform/chain/utc_time.h"

#include <gtest/gtest.h>

namespace zelk::chain {
namespace {

TEST(UtcTimeTest, CalendarViewOfUnixSeconds) {
  struct Case {
    int64_t unix_seconds;
    UtcTime want;
  };
  // The two cases in 2000 are 86400 seconds apart and go from 29 February to 1 March.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {86399, {1970, 1, 1, 23, 59, 59}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {951868800, {2000, 3, 1, 0, 0, 0}},
      {4107542400, {2100, 3, 1, 0, 0, 0}},  // 2100 is not a leap year
      {1700000000, {2023, 11, 14, 22, 13, 20}},
      {253402300799, {9999, 12, 31, 23, 59, 59}},
      {-62135596800, {1, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unix_seconds);
    EXPECT_EQ(UtcFromUnix(c.unix_seconds), c.want);
  }
}

}  // namespace
}  // namespace zelk::chain
