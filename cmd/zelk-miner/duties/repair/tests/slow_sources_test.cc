/*
 * Checks how SlowSources marks a source as slow and drops the mark again, using fixed time points
 * instead of a real clock. One test follows a single mark through age and a later in-time read;
 * the other covers the empty name and the cap on marks.
 */
#include "cmd/zelk-miner/duties/repair/slow_sources.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::miner {
namespace {

using Clock = SlowSources::Clock;
using std::chrono::seconds;

TEST(SlowSourcesTest, AMarkLastsUntilAReadComesInTimeOrItsMemoryHasPassed) {
  const Clock::time_point t0{seconds(1000)};
  struct Case {
    const char* name;
    bool then_in_time;  // a read within its mark after the slow one
    seconds asked_after;
    bool slow;
  };
  // The end of the memory is exclusive: one second before kSlowSourceMemory the mark still holds,
  // at exactly that age it is gone.
  const Case cases[] = {
      {"just marked", false, seconds(0), true},
      {"within its memory", false, kSlowSourceMemory - seconds(1), true},
      {"its memory passed", false, kSlowSourceMemory, false},
      {"a read in time since", true, seconds(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowSources sources;
    sources.Record("cosmos1slow", true, t0);
    if (c.then_in_time) sources.Record("cosmos1slow", false, t0);
    EXPECT_EQ(sources.Slow("cosmos1slow", t0 + c.asked_after), c.slow);
    EXPECT_FALSE(sources.Slow("cosmos1other", t0 + c.asked_after));
  }
}

TEST(SlowSourcesTest, AnUnnamedHolderIsNeverMarkedAndTheOldestMarkGoesFirst) {
  const Clock::time_point t0{seconds(1000)};
  SlowSources sources;
  sources.Record("", true, t0);
  EXPECT_FALSE(sources.Slow("", t0));
  // The inclusive bound records kSlowSourcesKept + 1 marks, one too many, each 1 ms younger than
  // the last, so holder-0 is the one to go.
  for (size_t i = 0; i <= kSlowSourcesKept; ++i) {
    sources.Record("holder-" + std::to_string(i), true, t0 + std::chrono::milliseconds(i));
  }
  const Clock::time_point now = t0 + std::chrono::milliseconds(kSlowSourcesKept);
  EXPECT_FALSE(sources.Slow("holder-0", now));
  EXPECT_TRUE(sources.Slow("holder-1", now));
  EXPECT_TRUE(sources.Slow("holder-" + std::to_string(kSlowSourcesKept), now));
}

}  // namespace
}  // namespace zelk::miner
