/*
 * Compares FormatDuration with exact texts for signed nanosecond counts, from zero out to both
 * ends of int64_t.
 */
#include "platform/core/duration_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace zelk::core {
namespace {

using std::chrono::nanoseconds;

// Expected texts as Go's time.Duration.String() prints them.
TEST(DurationTextTest, MatchesGoDurationString) {
  // Below one second a count gets a single unit, from there on h, m and s: 3723500000000 ns is
  // 3600 s + 120 s + 3.5 s, so 1h2m3.5s. The minimum has no positive counterpart in int64_t, hence
  // its last digit 8 where the maximum ends in 7.
  struct Case {
    int64_t ns;
    std::string want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\u00b5s"},
      {2200000, "2.2ms"},
      {3300000000, "3.3s"},
      {60000000000, "1m0s"},
      {90000000000, "1m30s"},
      {240000000000, "4m0s"},
      {3723500000000, "1h2m3.5s"},
      {-1, "-1ns"},
      {-5000000000, "-5s"},
      {1000, "1\u00b5s"},
      {999999999, "999.999999ms"},
      {15000000000, "15s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want);
  }
}

}  // namespace
}  // namespace zelk::core
