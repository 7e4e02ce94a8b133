/*
 * Lowers the soft limit, then checks that RaiseOpenFileLimit brings it to the hard one and leaves
 * the hard one alone.
 */
#include "platform/os/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace zelk::os {
namespace {

TEST(OpenFileLimitTest, RaisesTheSoftLimitToTheHardOne) {
  rlimit start{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
  rlimit low = start;
  // Gives the call something to raise even where both limits were equal at the start; min keeps
  // the value valid under a hard limit below 256.
  low.rlim_cur = std::min<rlim_t>(start.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  for (int round = 0; round < 2; ++round) {  // the second call finds it raised already
    SCOPED_TRACE(round);
    auto raised = RaiseOpenFileLimit();
    ASSERT_TRUE(raised.has_value()) << raised.error().Text();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, start.rlim_max);
    EXPECT_EQ(now.rlim_max, start.rlim_max);
    EXPECT_EQ(*raised, static_cast<uint64_t>(start.rlim_max));
  }
}

}  // namespace
}  // namespace zelk::os
