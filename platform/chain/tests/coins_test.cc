/*
 * Checks the denomination rule, the building and validating of coin lists, and their sums,
 * differences and comparisons. Most tests build lists through Of, which goes by way of Coins::New,
 * so they may be written in any order. Results are often compared as text such as "3stake,5wei",
 * which pins the order along with the amounts.
 */
#include "platform/chain/coins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::chain {
namespace {

// On a refused list this records a failure and returns no coins, so the test can go on. The error
// is read only when the check fails.
Coins Of(std::vector<Coin> coins) {
  auto c = Coins::New(coins);
  EXPECT_TRUE(c.has_value()) << c.error().Text();
  return c.value_or(Coins());
}

TEST(CoinTest, DenominationRule) {
  for (const char* ok : {"stake", "wei", "ibc/27394FB0", "a.b_c-d:e", "Abc"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(ValidateDenom(ok).has_value());
  }
  // Too short at 2 characters, a leading digit, a space, a forbidden sign, one character over the
  // limit of 128, and empty.
  for (const std::string& bad : {std::string("ab"), std::string("1abc"), std::string("ab c"),
                                std::string("ab$"), std::string(129, 'a'), std::string("")}) {
    SCOPED_TRACE(bad);
    auto s = ValidateDenom(bad);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), "invalid denom: " + bad);
  }
  EXPECT_TRUE(ValidateDenom(std::string(128, 'a')).has_value());
  EXPECT_EQ(NewCoin("stake", -1).error().Text(), "negative coin amount: -1");
  EXPECT_EQ(NewCoin("stake", 10)->String(), "10stake");
}

TEST(CoinsTest, NewSortsAndDropsZeros) {
  // New sorts by denomination and drops the zero atom, which then reads as zero like one never
  // given.
  const Coins c = Of({{"wei", 5}, {"atom", 0}, {"stake", 3}});
  EXPECT_EQ(c.String(), "3stake,5wei");
  EXPECT_EQ(c.AmountOf("wei"), Int(5));
  EXPECT_EQ(c.AmountOf("atom"), Int());
  // Equal denominations are refused, not added up.
  EXPECT_EQ(Coins::New(std::vector<Coin>{{"wei", 1}, {"wei", 2}}).error().Text(),
            "duplicate denomination wei");
}

TEST(CoinsTest, ValidateListKeepsTheFrameworkOrderOfChecks) {
  // ValidateList takes the list as it stands, so order matters here, unlike in New. The text for a
  // zero amount differs by position: "coin 0stake" for a lone coin, "coin stake" further on.
  struct Case {
    const char* name;
    std::vector<Coin> coins;
    std::string error;  // empty: valid
  } cases[] = {
      {"empty", {}, ""},
      {"one", {{"stake", 1}}, ""},
      {"one zero", {{"stake", 0}}, "coin 0stake amount is not positive"},
      {"one bad denom", {{"x", 1}}, "invalid denom: x"},
      {"sorted", {{"atom", 1}, {"stake", 2}}, ""},
      {"unsorted", {{"stake", 1}, {"atom", 2}}, "denomination atom is not sorted"},
      {"duplicate", {{"atom", 1}, {"atom", 2}}, "duplicate denomination atom"},
      {"zero in list", {{"atom", 1}, {"stake", 0}}, "coin stake amount is not positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Coins::ValidateList(c.coins);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), c.error);
    }
  }
}

TEST(CoinsTest, AddMergesByDenomination) {
  // Only wei is on both sides: 5 + 7 = 12.
  const Coins sum = Of({{"atom", 1}, {"wei", 5}}).Add(Of({{"stake", 2}, {"wei", 7}})).value();
  EXPECT_EQ(sum.String(), "1atom,2stake,12wei");
  EXPECT_EQ(sum.Add(Coins()).value(), sum);
  // 10^77 fits in 256 bits, but twice that passes the limit of about 1.16 * 10^77. One overflowing
  // denomination fails the whole sum.
  const Int max = Int::FromString(std::string("1") + std::string(77, '0')).value();
  EXPECT_TRUE(Of({{"wei", max}}).Add(Of({{"atom", 1}, {"wei", max}}))
                  .error().Is(kErrIntOverflow));
}

TEST(CoinsTest, SubRefusesNegativeResults) {
  const Coins have = Of({{"stake", 10}, {"wei", 5}});
  // 5 - 5 leaves zero, and the coin disappears from the list.
  EXPECT_EQ(have.Sub(Of({{"wei", 5}}))->String(), "10stake");
  EXPECT_EQ(have.Sub(Of({{"stake", 3}}))->String(), "7stake,5wei");
  EXPECT_EQ(have.Sub(Of({{"wei", 6}})).error().Text(), "negative coin amount: -1wei");
  // A missing denomination counts as zero, so 0 - 1 gives -1.
  EXPECT_EQ(have.Sub(Of({{"atom", 1}})).error().Text(), "negative coin amount: -1atom");
}

TEST(CoinsTest, IsAllGTE) {
  const Coins have = Of({{"stake", 10}, {"wei", 5}});
  EXPECT_TRUE(have.IsAllGTE(Coins()));
  EXPECT_TRUE(have.IsAllGTE(Of({{"stake", 10}})));
  EXPECT_TRUE(have.IsAllGTE(have));
  EXPECT_FALSE(have.IsAllGTE(Of({{"stake", 11}})));
  // Stake is covered, 10 against 1, but zeta is missing, and one shortfall is enough.
  EXPECT_FALSE(have.IsAllGTE(Of({{"stake", 1}, {"zeta", 1}})));
  EXPECT_FALSE(Coins().IsAllGTE(have));
}

}  // namespace
}  // namespace zelk::chain
