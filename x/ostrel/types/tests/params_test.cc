// The parameter rules: Validate in its order, OperatorAllowed and the committee wallet rule.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/encoding/account_address.h"
#include "x/ostrel/types/params.h"

namespace zelk::ostrel {
namespace {

using moderation::v1::Operator;
using moderation::v1::Params;

// Fills the whole address with one byte, so each b gives its own address and the tables can name
// accounts by small numbers.
std::string Addr(uint8_t b) {
  encoding::AccountAddress a;
  a.fill(b);
  return encoding::AccountAddressToBech32(a);
}

Operator Op(std::string address, std::vector<std::string> perms, bool enabled = true) {
  Operator o;
  o.Address = std::move(address);
  o.Permissions = std::move(perms);
  o.Enabled = enabled;
  return o;
}

// One row of the Validate table: change edits a copy of the defaults, and error is the start of
// the expected message.
struct ValidateCase {
  std::string name;
  std::function<void(Params&)> change;
  std::string error;  // empty: accepted
};

TEST(ModerationParamsTest, ValidateInOrder) {
  const std::vector<ValidateCase> cases = {
      {"defaults", [](Params&) {}, ""},
      {"freeze ttl 0 before everything",
       [](Params& p) {
         // Four rules are broken at once. Only the freeze message is expected, which pins that
         // rule as the first one checked.
         p.FreezeTtlSeconds = 0;
         p.ReviewWindowSeconds = -1;
         p.ReportStake.reset();
         p.MaxPendingReports = 0;
       },
       "freeze_ttl_seconds must be positive"},
      {"review window negative", [](Params& p) { p.ReviewWindowSeconds = -1; },
       "review_window_seconds must not be negative"},
      {"review window 0", [](Params& p) { p.ReviewWindowSeconds = 0; }, ""},
      {"stake absent", [](Params& p) { p.ReportStake.reset(); },
       "report_stake is required (0 disables reports)"},
      {"stake 0", [](Params& p) { p.ReportStake = core::BigInt(0); }, ""},
      {"stake negative", [](Params& p) { p.ReportStake = core::BigInt(-1); },
       "report_stake must not be negative"},
      {"max pending 0", [](Params& p) { p.MaxPendingReports = 0; },
       "max_pending_reports must be positive"},
      {"stake not divisible",
       [](Params& p) { p.MaxPendingReports = 3; },
       "report_stake 10000000000000000000000 is not divisible by 3 reports per stake"},
      {"payload ttl 0", [](Params& p) { p.ReportPayloadTtlSeconds = 0; },
       "report_payload_ttl_seconds must be positive"},
      {"reason bytes 0", [](Params& p) { p.MaxReportReasonBytes = 0; },
       "max_report_reason_bytes must be positive"},
      {"committee not an account", [](Params& p) { p.Committee = "osmo1xyz"; },
       "committee \"osmo1xyz\" is not a chain account: "},
      {"33 operators",
       [](Params& p) {
         // i + 1 runs from 1 to 33, so no address repeats and the count, one above kMaxOperators,
         // is the only rule broken.
         for (int i = 0; i < 33; ++i) p.Operators.push_back(Op(Addr(i + 1), {"freeze"}));
       },
       "at most 32 operators may be listed, got 33"},
      {"32 operators",
       [](Params& p) {
         // Exactly kMaxOperators entries, the largest list that is accepted.
         for (int i = 0; i < 32; ++i) p.Operators.push_back(Op(Addr(i + 1), {"freeze"}));
       },
       ""},
      {"empty operator address", [](Params& p) { p.Operators.push_back(Op("", {"freeze"})); },
       "operator address is required"},
      {"operator twice",
       [](Params& p) {
         p.Operators.push_back(Op(Addr(1), {"freeze"}));
         // This entry has another permission and is disabled, yet it still counts as a repeat: the
         // address alone decides.
         p.Operators.push_back(Op(Addr(1), {"all"}, false));
       },
       "operator \"" + Addr(1) + "\" is listed more than once"},
      {"no permissions", [](Params& p) { p.Operators.push_back(Op(Addr(1), {})); },
       "operator \"" + Addr(1) + "\" has no permissions"},
      {"permission delete", [](Params& p) { p.Operators.push_back(Op(Addr(1), {"freeze", "delete"})); },
       "operator \"" + Addr(1) + "\" has permission \"delete\", want freeze or all"},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from the defaults, so change sets only what it wants to break. With 3
    // reports per stake, for example, the default stake of 10^22 leaves a remainder of 1 and is
    // refused.
    Params p = DefaultParams();
    c.change(p);
    auto s = Validate(p);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
    } else {
      // Stops the test here on an unexpected success, because the next line reads the error, which
      // exists only on failure.
      ASSERT_FALSE(s.has_value());
      // Compares only as many characters as the case gives. The committee case needs this: its
      // expected text ends at the colon, where the address decoder's own error follows.
      EXPECT_EQ(s.error().Text().substr(0, c.error.size()), c.error);
    }
  }
}

TEST(ModerationParamsTest, OperatorAllowed) {
  Params p = DefaultParams();
  // Addr(2) is listed twice, first with a permission that does not match, so the lookup must go on
  // past that entry to the one holding "all". Validate would refuse such a repeat, but
  // OperatorAllowed is called here without it.
  p.Operators = {Op(Addr(1), {"all"}, false), Op(Addr(2), {"other"}), Op(Addr(2), {"all"}),
                 Op(Addr(3), {"freeze"})};
  // Addr(1) holds "all" but is disabled, so the permission does not count.
  EXPECT_FALSE(OperatorAllowed(p, Addr(1), "freeze"));
  EXPECT_TRUE(OperatorAllowed(p, Addr(2), "freeze"));
  EXPECT_TRUE(OperatorAllowed(p, Addr(3), "freeze"));
  EXPECT_FALSE(OperatorAllowed(p, Addr(4), "freeze"));
}

struct WalletCase {
  std::vector<std::string> members;
  uint32_t threshold;
  std::string problem;
};

TEST(ModerationParamsTest, CommitteeWalletProblem) {
  // Half of the members is rounded up: 5 members need a threshold of 3, so 2 is refused, while 4
  // and 3 members both accept 2. The single-member row also has a threshold above its member
  // count, yet expects the message about too few keys, so that rule comes first.
  const std::vector<WalletCase> cases = {
      {{"a"}, 2, "a committee wallet needs at least 2 keys, got 1"},
      {{"a", "b", "c"}, 1, "a committee wallet needs a threshold of at least 2, got 1"},
      {{"a", "b"}, 3, "threshold 3 exceeds the 2 members"},
      {{"a", "b", "c", "d", "e"}, 2, "a threshold of 2 cannot cover half of the 5 members"},
      {{"a", "b", "c", "d"}, 2, ""},
      {{"a", "b", "c"}, 2, ""},
      {{"a", ""}, 2, "a committee wallet lists an empty member"},
      {{"a", "b", "a"}, 2, "member a is listed more than once"},
  };
  for (const WalletCase& c : cases) {
    SCOPED_TRACE(c.problem);
    EXPECT_EQ(CommitteeWalletProblem(c.members, c.threshold), c.problem);
  }
}

}  // namespace
}  // namespace zelk::ostrel
