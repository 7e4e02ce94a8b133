/*
 * Pins how a challenge seed is mixed and a candidate chosen: the values are joined as decimal text
 * with "|", hashed, and the first eight bytes read as a big-endian number. The expected values
 * come from a local version of that rule.
 */
#include "x/storage/types/rules/challenge_seed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/types/rules/tests/test_bytes.h"

namespace zelk::storage {
namespace {

uint64_t First8(const std::string& text) {
  eth::Hash32 h = testing::Sha(text);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v * 256 + h[i];
  return v;
}

TEST(ChallengeSeedTest, MixFormatsDecimalText) {
  struct Case {
    uint64_t a, b;
    std::string s, text;
  };
  const std::vector<Case> cases = {
      {7, 3, "fill", "7|3|fill"},
      {0, 0, "", "0|0|"},
      {18446744073709551615ull, 10, "miner", "18446744073709551615|10|miner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mixChallengeSeed(c.a, c.b, c.s), First8(c.text));
  }
}

TEST(ChallengeSeedTest, CandidateIndex) {
  struct Case {
    int64_t n;
    uint64_t want;
  };
  // The word "receipt" stands between 4 and 12 in the text. A count of 0 or less gives index 0,
  // with no division.
  uint64_t mixed = First8("99|4|receipt|12");
  const std::vector<Case> cases = {
      {0, 0}, {-5, 0}, {1, 0}, {7, mixed % 7}, {1000003, mixed % 1000003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(ChallengeCandidateIndex(99, 4, 12, c.n), c.want);
  }
}

}  // namespace
}  // namespace zelk::storage
