/*
 * Checks the arithmetic that turns a locked fee into a permanent reserve and a miner pool, without
 * a keeper or a store. One table gives fees and rates with hand-worked results, the other inputs
 * that must be refused with an exact text, and the end probes the bps helper directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/upload/finalize/finalize_economics_for_intent.h"

namespace zelk::storage::keeper {
namespace {

// A duration of 0 makes the deal permanent, the only kind that sets a reserve aside. The fee may
// be unset, which counts as zero.
Intent Locked(Amount fee, uint32_t duration, uint16_t reserve_bps) {
  Intent in;
  in.LockedFee = std::move(fee);
  in.Policy.DurationSeconds = duration;
  in.Policy.PermanentReserveBPS = reserve_bps;
  return in;
}

TEST(FinalizeEconomicsForIntent, SplitsTheLockedFee) {
  struct Case {
    std::string name;
    Intent intent;
    uint32_t foundation, validator, retrieval;
    int64_t pool, reserve;
  };
  // Worked by hand: reserve = fee x bps / (10000 + bps); each share of the rest rounded down.
  const std::vector<Case> cases = {
      {"permanent, 500 bps reserve", Locked(core::BigInt(10'500), 0, 500), 0, 0, 0, 10'000, 500},
      {"term deals keep no reserve", Locked(core::BigInt(10'500), 60, 500), 0, 0, 0, 10'500, 0},
      {"permanent without a reserve rate", Locked(core::BigInt(10'500), 0, 0), 0, 0, 0, 10'500, 0},
      {"shares rounded down each", Locked(core::BigInt(999), 60, 0), 1000, 1000, 1000, 702, 0},
      {"shares of exactly 10000 bps", Locked(core::BigInt(999), 60, 0), 3333, 3333, 3334, 2, 0},
      {"no fee", Locked(core::BigInt(0), 0, 2000), 1000, 500, 250, 0, 0},
      {"an unset fee", Locked(std::nullopt, 0, 2000), 1000, 500, 250, 0, 0},
  };
  // The miners get what is left after the other shares, so rounding falls to them. For 999 at 1000
  // bps three times, each share is 99 and 702 remains; at 3333, 3333 and 3334 the shares are 332,
  // 332 and 333, which leaves 2 although the rates add up to 10000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e =
        FinalizeEconomicsForIntent(c.foundation, c.validator, c.retrieval, 86'400, 7, c.intent);
    ASSERT_TRUE(e) << e.error().Text();
    EXPECT_EQ(e->MinerPool, core::BigInt(c.pool));
    EXPECT_EQ(e->PermanentReserve, core::BigInt(c.reserve));
    EXPECT_EQ(e->FoundationShareBps, c.foundation);
    EXPECT_EQ(e->ReleaseEpochSeconds, 86'400);
    EXPECT_EQ(e->PermanentWindowSeconds, 7);
  }
}

TEST(FinalizeEconomicsForIntent, RefusesWhatCannotBeSplit) {
  struct Case {
    std::string name;
    uint32_t foundation;
    int64_t epoch, window;
    Amount fee;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"shares above 10000", 10'001, 1, 1, core::BigInt(1),
       "finalize economics are invalid: beneficiary shares exceed 10000 bps"},
      {"release epoch 0", 0, 0, 1, core::BigInt(1),
       "finalize economics are invalid: release epoch must be positive"},
      {"window 0", 0, 1, 0, core::BigInt(1),
       "finalize economics are invalid: permanent window must be positive"},
      {"negative fee", 0, 1, 1, core::BigInt(-1),
       "finalize economics are invalid: locked fee is negative"},
  };
  // Each row breaks one input and keeps the others acceptable. 10,001 is the first total past the
  // limit, and zero is refused for both the epoch and the window, even for the term deal used
  // here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e =
        FinalizeEconomicsForIntent(c.foundation, 0, 0, c.epoch, c.window, Locked(c.fee, 60, 0));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), c.want);
  }
  // The helper itself reports no error: a negative or unset amount gives 0, and 19,999 at 1 bps is
  // 1.9999, cut to 1.
  EXPECT_EQ(bpsOf(core::BigInt(-5), 100), core::BigInt(0));
  EXPECT_EQ(bpsOf(std::nullopt, 100), core::BigInt(0));
  EXPECT_EQ(bpsOf(core::BigInt(19'999), 1), core::BigInt(1));
}

}  // namespace
}  // namespace zelk::storage::keeper
