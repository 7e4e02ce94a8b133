// The allowance ledger's edge cases: spending order of checks and limits, daily windows,
// refunds and limit updates, on a committed context.
#include <gtest/gtest.h>

#include "x/agentkey/keeper/tests/test_chain.h"
#include "x/agentkey/types/errors.h"
#include "x/agentkey/types/store_keys.h"

namespace zelk::agentkey::testing {
namespace {

// A UTC midnight, being an exact multiple of 86400 (19676 days). The window tests rely on that
// when they expect the next reset one whole day later.
constexpr int64_t kMidnight = 1700006400;

// Each test gets a fresh chain and one agent key. Seed writes the state, the keeper call under
// test changes it, and Stored reads it back through a new context.
class AllowanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(chain_.Start().has_value()); }
  const Keeper& keeper() { return chain_.agentkey.keeper(); }

  // A key and its allowance with the given limits and usage, at the window ending at midnight.
  void Seed(int64_t total, int64_t total_used, int64_t daily, int64_t daily_used,
            std::string allowance_status = "active", int64_t expires = 0) {
    // The key and the ledger are written straight through the keeper, without a registration
    // message, so that a case can start from any mix of limits and usage. Seeding again overwrites
    // the same address, which lets one table run on one chain.
    chain::Context ctx = chain_.Ctx();
    v1::AgentKey key;
    key.Address = agent_.address;
    key.PublicKey = agent_.public_hex;
    key.Master = Bech32(Account(0x11));
    key.Status = "active";
    key.ExpiresAtUnix = expires;
    ASSERT_TRUE(keeper().SetKey(ctx, key).has_value());
    v1::Allowance a;
    a.AgentAddress = agent_.address;
    a.TotalLimit = core::BigInt(total);
    a.TotalUsed = core::BigInt(total_used);
    a.DailyLimit = core::BigInt(daily);
    a.DailyUsed = core::BigInt(daily_used);
    a.DayResetAt = kMidnight;
    a.Status = std::move(allowance_status);
    ASSERT_TRUE(keeper().SetAllowance(ctx, a).has_value());
  }
  // Needs an earlier Seed: the two dereferences unwrap the result and then the optional without
  // checking either.
  v1::Allowance Stored() {
    chain::Context ctx = chain_.Ctx();
    return **keeper().GetAllowance(ctx, agent_.address);
  }

  TestChain chain_;
  TestKey agent_ = MakeKey(0xa0);
};

// Each row seeds a ledger, spends once at its own block time, and checks either the new total or
// that the ledger is unchanged.
TEST_F(AllowanceTest, SpendChecksAndLimits) {
  struct Case {
    std::string name;
    int64_t total, total_used, daily, daily_used;
    std::string status;
    int64_t expires, now, amount;
    std::string error;  // empty: spent
  };
  // The limits are inclusive: with 60 of 100 used, 40 reaches exactly 100 and passes, while 41
  // makes 101 and fails. A limit of -1 is never reached, and 0 refuses a spend of 1. The window
  // rows differ by one second: at kMidnight the 100 already used still counts, and at kMidnight +
  // 1 it is dropped, so a full 100 fits again.
  const std::vector<Case> cases = {
      {"within both", 100, 60, 100, 0, "active", 0, kGenesisTime, 40, ""},
      {"over the total", 100, 60, 100, 0, "active", 0, kGenesisTime, 41, "total limit exceeded"},
      {"over the daily", 1000, 0, 100, 60, "active", 0, kGenesisTime, 41, "daily limit exceeded"},
      {"both over: daily reported", 10, 0, 10, 0, "active", 0, kGenesisTime, 11, "daily limit exceeded"},
      {"frozen daily", 100, 0, 0, 0, "active", 0, kGenesisTime, 1, "daily limit exceeded"},
      {"zero with nothing used", 0, 0, 0, 0, "active", 0, kGenesisTime, 0, ""},
      {"unlimited", -1, 500, -1, 500, "active", 0, kGenesisTime, 1'000'000, ""},
      {"last second of the window", 1000, 0, 100, 100, "active", 0, kMidnight, 1,
       "daily limit exceeded"},
      {"window over", 1000, 0, 100, 100, "active", 0, kMidnight + 1, 100, ""},
      {"allowance revoked", 100, 0, 100, 0, "revoked", 0, kGenesisTime, 1, "allowance revoked"},
      {"expired at its second", 100, 0, 100, 0, "active", kGenesisTime, kGenesisTime, 1,
       "agent key expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seed(c.total, c.total_used, c.daily, c.daily_used, c.status, c.expires);
    chain::Context ctx = chain_.driver->CommittedContext(c.now);
    // Taken before the spend so that a refusal can be compared over the whole record, including
    // the daily usage and the reset time, not just the total.
    const v1::Allowance before = Stored();
    auto s = keeper().SpendAllowance(ctx, agent_.address, chain::Int(c.amount));
    if (c.error.empty()) {
      ASSERT_TRUE(s.has_value()) << s.error().Text();
      EXPECT_EQ(*Stored().TotalUsed, core::BigInt(c.total_used + c.amount));
    } else {
      ASSERT_FALSE(s.has_value());
      // Only the start is compared, because the error text may go on with the wrapped error behind
      // it.
      EXPECT_TRUE(s.error().Text().starts_with(c.error)) << s.error().Text();
      EXPECT_EQ(Stored(), before);
    }
  }
  // A new window opens at the next midnight after the spend.
  Seed(1000, 0, 100, 100);
  // Five seconds past the reset, the 100 used yesterday is discarded and only the 7 counts. The
  // new reset is kMidnight plus one day, not the spend time plus one day, so windows stay aligned
  // to midnight.
  chain::Context later = chain_.driver->CommittedContext(kMidnight + 5);
  ASSERT_TRUE(keeper().SpendAllowance(later, agent_.address, chain::Int(7)).has_value());
  EXPECT_EQ(*Stored().DailyUsed, core::BigInt(7));
  EXPECT_EQ(Stored().DayResetAt, kMidnight + 86'400);

  // Without a ledger: 1206.
  auto missing = keeper().SpendAllowance(later, "cosmos1none", chain::Int(1));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "allowance ledger is missing: agent key limit exceeded");
}

TEST_F(AllowanceTest, RefundsAndLimitUpdates) {
  chain::Context ctx = chain_.Ctx();
  // The refund of 25 takes the total usage from 30 to 5. The daily usage is only 20, so it stops
  // at 0 instead of going to -5.
  Seed(100, 30, 50, 20);
  ASSERT_TRUE(keeper().RefundAllowance(ctx, agent_.address, chain::Int(25)).has_value());
  EXPECT_EQ(*Stored().TotalUsed, core::BigInt(5));
  EXPECT_EQ(*Stored().DailyUsed, core::BigInt(0));
  // A refund of 0 or less succeeds even without a ledger.
  EXPECT_TRUE(keeper().RefundAllowance(ctx, "cosmos1none", chain::Int(0)).has_value());

  struct Case {
    std::string name;
    bool set_total, set_daily;
    int64_t total, daily;
    std::string error;
  };
  // Only a limit whose flag is set is applied, so the 0 in the other column is ignored. Against a
  // usage of 30, a total of 20 is refused but 0 is accepted. The daily limit of 10 fails against
  // the 20 used today.
  const std::vector<Case> cases = {
      {"total to 0 above usage", true, false, 0, 0, ""},
      {"total below usage", true, false, 20, 0, "total_limit below used_limit"},
      {"total -2", true, false, -2, 0, "-1 is the only negative limit (unlimited)"},
      {"daily below usage", false, true, 0, 10, "daily_limit below used_today"},
      {"daily unlimited", false, true, 0, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded again for each row, so an update accepted by one row cannot change the usage or
    // limits the next one starts from.
    Seed(100, 30, 50, 20);
    auto r = keeper().UpdateAllowanceLimits(ctx, agent_.address, c.set_total, c.set_daily,
                                            chain::Int(c.total), chain::Int(c.daily));
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().Text();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.error + ": invalid request");
      // The seeded limit of 100 must survive a refused update.
      EXPECT_EQ(*Stored().TotalLimit, core::BigInt(100));
    }
  }
  auto unknown = keeper().UpdateAllowanceLimits(ctx, "cosmos1none", true, false, 1, 0);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), "agent key not found");
  // Revoking an address without a ledger writes nothing.
  ASSERT_TRUE(keeper().RevokeAllowance(ctx, "cosmos1none").has_value());
  // The arrow reaches through the result to the optional inside it, so this checks that no ledger
  // is stored, not that the read failed.
  EXPECT_FALSE(keeper().GetAllowance(ctx, "cosmos1none")->has_value());
}

}  // namespace
}  // namespace zelk::agentkey::testing
