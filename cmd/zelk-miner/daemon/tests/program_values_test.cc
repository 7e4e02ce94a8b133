/*
 * Pins constants and a pattern that must agree with what the chain uses: the claim call's selector
 * and contract address, the built-in minimum stake, and the regular expression that pulls the
 * expected sequence out of an error text.
 */
#include "cmd/zelk-miner/daemon/program_values.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cmd/zelk-miner/daemon/mining_gates.h"
#include "platform/core/bigint.h"


namespace zelk::miner {
namespace {

TEST(ProgramValues, ClaimSelectorAndContract) {
  // ethers 6: id("claimMiningRewards()").slice(0, 10) is "0x9a983025".
  EXPECT_EQ(ClaimSelector(), (std::array<uint8_t, 4>{0x9a, 0x98, 0x30, 0x25}));
  std::array<uint8_t, 20> want{};
  want[18] = 0x0a;
  want[19] = 0x03;
  EXPECT_EQ(ClaimContract(), want);
}

TEST(ProgramValues, BuiltinMinStakeIsTheStorageDefault500Ost) {
  // ethers 6: parseEther("500").
  EXPECT_EQ(core::ToDecimal(BuiltinMinStakeWei()), "500000000000000000000");
}

TEST(ProgramValues, SequencePatternReadsTheExpectedSequence) {
  struct Case {
    std::string text;
    std::string want;  // empty: no match
  } cases[] = {
      {"account sequence mismatch, expected 42, got 41: incorrect account sequence", "42"},
      {"expected 7, got 9", "7"},
      {"expected x, got 9", ""},
      {"expected 7 got 9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The match holds iterators into c.text, so that string has to outlive it.
    std::smatch m;
    const bool found = std::regex_search(c.text, m, SequencePattern());
    EXPECT_EQ(found, !c.want.empty());
    if (found) {
      EXPECT_EQ(m[1].str(), c.want);
    }
  }
}

}  // namespace
}  // namespace zelk::miner
