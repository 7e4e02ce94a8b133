/*
 * Pins how the parent's process id is read from text and when the watch on it shuts the sidecar
 * down, with scripted parents and ticks in place of processes and time.
 */
#include "cmd/zelk-miner/sidecar/parent_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelk::miner::sidecar {
namespace {

TEST(ParentWatchTest, TheVariableNamesAProcessAboveOne) {
  struct Case {
    const char* value;
    std::optional<pid_t> want;
  } cases[] = {
      {"4242", 4242}, {" 4242\n", 4242}, {"2", 2},          {"1", std::nullopt},
      {"0", std::nullopt}, {"-5", std::nullopt}, {"", std::nullopt}, {"12ab", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParentPidOf(c.value), c.want);
  }
}

TEST(ParentWatchTest, ShutsDownOnceTheParentIsAnotherProcess) {
  // The parent stays 4242 for three ticks, then the sidecar is handed to process 1.
  const std::vector<pid_t> parents = {4242, 4242, 4242, 1, 1};
  size_t asked = 0;
  int shutdowns = 0;
  WatchParent(
      4242, [&] { return parents[std::min(asked++, parents.size() - 1)]; }, [] { return true; },
      [&] { ++shutdowns; });
  EXPECT_EQ(shutdowns, 1);
  // The fourth look finds 1 instead of 4242 and ends the watch, so the fifth entry is not read.
  EXPECT_EQ(asked, 4u);
}

TEST(ParentWatchTest, EndsWithTheModeWhileTheParentLives) {
  int ticks = 0, shutdowns = 0;
  WatchParent(
      4242, [] { return pid_t{4242}; }, [&] { return ++ticks <= 5; }, [&] { ++shutdowns; });
  EXPECT_EQ(shutdowns, 0);
  // Ticks 1 to 5 return true; the sixth returns false and ends the watch without a shutdown.
  EXPECT_EQ(ticks, 6);
}

}  // namespace
}  // namespace zelk::miner::sidecar
