#include "cmd/zelk-miner/core/chain_clock.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::miner {
namespace {

// A skew within the tolerance counts as none (a block trails the present); one beyond it moves
// the chain's time and is logged once, again only when it changes by more than the tolerance,
// and once more when it is gone.
TEST(ChainClockTest, ASkewBeyondTheToleranceMovesTheChainsTimeAndIsLoggedOnChange) {
  constexpr int64_t kBlock = 1'800'000'000;
  struct Step {
    int64_t local;
    bool logged;
    int64_t chain_now;  // ChainNow(local)
    std::string text;
  } steps[] = {
      {kBlock + 5, false, kBlock + 5, ""},
      {kBlock + kClockSkewTolerance, false, kBlock + kClockSkewTolerance, ""},
      {kBlock + 7200, true, kBlock, "clock is 7200 s ahead of the chain"},
      {kBlock + 7210, false, kBlock, "clock is 7210 s ahead of the chain"},
      {kBlock - 600, true, kBlock, "clock is 600 s behind the chain"},
      {kBlock + 2, true, kBlock + 2, ""},
  };
  ChainClock clock;
  EXPECT_EQ(clock.ChainNow(kBlock + 99), kBlock + 99) << "nothing measured yet";
  for (const auto& s : steps) {
    SCOPED_TRACE(s.local - kBlock);
    const std::string line = clock.Observe(s.local, kBlock);
    EXPECT_EQ(!line.empty(), s.logged) << line;
    EXPECT_EQ(clock.ChainNow(s.local), s.chain_now);
    EXPECT_EQ(clock.SkewText(), s.text);
    EXPECT_EQ(clock.Skew().has_value(), !s.text.empty());
    if (s.logged && !s.text.empty()) {
      EXPECT_NE(line.find(s.text), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace zelk::miner
