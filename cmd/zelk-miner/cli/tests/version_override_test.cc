// The build identity set at build time: this test compiles version.cc again with the three
// definitions that CMake passes for ZELK_MINER_VERSION, ZELK_MINER_COMMIT and
// ZELK_MINER_BUILD_TIME.
#include "cmd/zelk-miner/cli/version.h"

#include <gtest/gtest.h>

namespace zelk::miner {
namespace {

TEST(VersionOverride, BuildDefinitionsReplaceTheDefaults) {
  EXPECT_EQ(Version(), "1.2.3-test");
  EXPECT_EQ(Commit(), "abc1234");
  EXPECT_EQ(BuildTime(), "2026-12-15T00:00:00Z");
  EXPECT_EQ(VersionLine(), "zelk-miner 1.2.3-test (abc1234, built 2026-12-15T00:00:00Z)");
}

}  // namespace
}  // namespace zelk::miner
