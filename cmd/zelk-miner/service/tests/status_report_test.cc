/*
 * Feeds JSON bodies straight to the report builder and compares eligibility, warnings, error texts
 * and log lines word for word, without a gateway or a miner. Amounts are written as whole tokens
 * followed by eighteen zeros, so "600" plus the zeros appears as 600 OST in the output. A change
 * of wording in the builder has to be made here as well.
 */
#include "cmd/zelk-miner/service/status_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::miner {
namespace {

const std::string kOST = "000000000000000000";  // append to whole tokens
// The raw string is split around kOST and yields
// {"params":{"min_miner_stake":"500000000000000000000"}}. It has to stay below kOST, because
// constants of one file that need run-time initialization are set up in the order they are
// written.
const std::string kParams500 = R"({"params":{"min_miner_stake":"500)" + kOST + R"("}})";

TEST(StatusReportTest, HealthyMinerLogsTwoSummaryLinesAndHealthy) {
  auto r = BuildMiningStatusReport(R"({"status":"active","stake_wei":"600)" + kOST + R"("})",
                                   R"({"claimable_wei":"1500000000000000000"})", kParams500,
                                   nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // 1500000000000000000 wei prints as 1.5 OST, without trailing zeros, and the amounts absent from
  // the record print as 0 OST. Two summary lines and the healthy line are the whole output.
  EXPECT_EQ(SummaryLines(*r),
            (std::vector<std::string>{
                "mining status: status=active eligible=true stake=600 OST min_stake=500 OST "
                "consecutive_failures=0",
                "mining status: pending_release=0 OST unclaimed_vesting=0 OST claimable=1.5 OST "
                "slashed=0 OST last_slash_at_unix=0",
                "mining status: healthy (active, eligible, not slashed)"}));
}

TEST(StatusReportTest, Warnings) {
  // Above the 400 OST on chain in the one row that uses it, so that row also gets the warning
  // about the configured stake.
  const core::BigInt configured("1000" + kOST);
  // The row with 400 OST trips four warnings at once: it was slashed, lies under the minimum of
  // 500 OST, lies under the serving floor and is less than the 1,000 OST configured. The other
  // rows expect one warning or none.
  struct Case {
    std::string name;
    std::string miner, status;
    // Null is the case of no configured stake, in which the comparison with the chain is left out.
    const core::BigInt* configured;
    bool eligible;
    // Listed in the order the builder adds them; the vectors are compared whole, so an extra or
    // reordered warning fails as well.
    std::vector<std::string> warnings;
  } cases[] = {
      {"empty status is not degraded", R"({"status":"","stake_wei":"600)" + kOST + R"("})",
       kParams500, nullptr, true, {}},
      {"exited", R"({"status":"exited","stake_wei":"600)" + kOST + R"("})", kParams500, nullptr,
       true,
       {"miner status is \"exited\": NOT in the earning set (storage emission paused). If it "
        "was slashed, re-register with a stake top-up once the cause is fixed."}},
      {"slash before the counter",
       R"({"status":"active","stake_wei":"600)" + kOST +
           R"(","last_slash_at_unix":1700000000,"slashed_wei":"0"})",
       kParams500, nullptr, true,
       {"miner was slashed (last_slash_at_unix=1700000000); the slash predates the chain's "
        "cumulative counter, so slashed_wei=0 means unknown, not zero"}},
      {"slash with empty counter",
       R"({"status":"active","stake_wei":"600)" + kOST + R"(","last_slash_at_unix":1700000000})",
       kParams500, nullptr, true,
       {"miner was slashed (last_slash_at_unix=1700000000); the slash predates the chain's "
        "cumulative counter, so slashed_wei=0 means unknown, not zero"}},
      {"slash with amount",
       R"({"status":"active","stake_wei":"600)" + kOST +
           R"(","last_slash_at_unix":5,"slashed_wei":"2500000000000000000"})",
       kParams500, nullptr, true, {"miner was slashed: cumulative 2.5 OST (last_slash_at_unix=5)"}},
      {"below the minimum and slashed below the serving floor",
       R"({"status":"active","stake_wei":"400)" + kOST +
           R"(","last_slash_at_unix":5,"slashed_wei":"100)" + kOST + R"("})",
       kParams500, &configured, false,
       {"miner was slashed: cumulative 100 OST (last_slash_at_unix=5)",
        "miner stake 400 OST is below min_miner_stake 500 OST: re-register and top up the stake "
        "before it can serve again",
        "miner is not eligible to serve (degraded below the stake floor)",
        "stake is below the configured -stake: configured 1,000 OST, on chain 400 OST (the "
        "difference includes slashed collateral; slashes may also have consumed unvested "
        "rewards first)"}},
      {"eligible false in the record",
       R"({"status":"active","stake_wei":"900)" + kOST + R"(","eligible":false})", kParams500,
       nullptr, false, {"miner is not eligible to serve (degraded below the stake floor)"}},
      {"stake of spaces falls back to stake", R"({"status":"active","stake_wei":"  ","stake":"600)" +
       kOST + R"("})", kParams500, nullptr, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rewards body is empty in each row, since the claimable amount has no part in eligibility
    // or warnings.
    auto r = BuildMiningStatusReport(c.miner, "", c.status, c.configured);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->Eligible, c.eligible);
    EXPECT_EQ(r->Warnings, c.warnings);
  }
}

// Probes each floor from both sides. With a minimum of 1,000 OST and slack 0, 900 OST passes and
// 899.999 OST does not; with slack 8000, 500 OST passes and one wei less does not.
TEST(StatusReportTest, ServingEligibilityAfterASlash) {
  const core::BigInt min("1000" + kOST);
  struct Case {
    std::string stake;
    uint32_t slack;
    bool want;
  } cases[] = {
      {"900" + kOST, 0, true},
      {"899999000000000000000", 0, false},
      {"500" + kOST, 8000, true},
      {"499999999999999999999", 8000, false},
      {"1", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stake);
    // The slash time only has to differ from 0 for the floor to apply; its size plays no part.
    EXPECT_EQ(MinerEligibleToServe(core::BigInt(c.stake), 1700000000, min, c.slack), c.want);
  }
  // The two ways past the floor with a stake of 1 wei: never having been slashed, and a minimum of
  // 0, which yields no floor above 0.
  EXPECT_TRUE(MinerEligibleToServe(core::BigInt(1), 0, min, 0));
  EXPECT_TRUE(MinerEligibleToServe(core::BigInt(1), 5, core::BigInt(0), 0));
  // Through the report: a slashed miner without "eligible" is judged by the serving floor.
  auto r = BuildMiningStatusReport(R"({"status":"active","stake":"899)" + kOST +
                                       R"(","last_slash_at_unix":9,"slashed_wei":"1"})",
                                   "", R"({"params":{"min_miner_stake":"1000)" + kOST + R"("}})",
                                   nullptr);
  // This record carries only "stake", so the amount comes through the fallback from stake_wei; 899
  // OST lies just under the floor of 900 OST.
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->Eligible);
}

// The rows stop at different points: parsing the stake, parsing the minimum, and decoding the
// record. The second row has a valid stake of "1" because the stake is checked first and would
// otherwise hide the error about the minimum.
TEST(StatusReportTest, Errors) {
  struct Case {
    std::string miner, status, want;
  } cases[] = {
      {R"({"stake_wei":"abc"})", "", "parse miner stake \"abc\": not a decimal wei string"},
      {R"({"stake_wei":"1"})", R"({"params":{"min_miner_stake":"x"}})",
       "parse min_miner_stake \"x\": not a decimal wei string"},
      {"not json", "", "parse miner status: invalid JSON"},
      {R"({"consecutive_failures":"3"})", "",
       "parse miner status: json: cannot unmarshal string into Go struct field "
       "main.minerChainStatus.consecutive_failures of type uint64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = BuildMiningStatusReport(c.miner, "", c.status, nullptr);
    ASSERT_FALSE(r.has_value());
    // The whole text is compared, since the status loop writes it to the log as it stands.
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(StatusReportTest, DataGapsSuppressHealthyLine) {
  auto r = BuildMiningStatusReport(R"({"status":"active","stake_wei":"600)" + kOST + R"("})", "",
                                   "", nullptr);
  ASSERT_TRUE(r.has_value());
  // The builder records no gap for empty bodies, so the test adds one after the build, as
  // MiningStatusOnce does.
  r->DataGaps.push_back("rewards read failed (status=404 err=<nil>)");
  const auto lines = SummaryLines(*r);
  // Two summary lines and the gap; a healthy line would make it four.
  ASSERT_EQ(lines.size(), 3u);
  // The claimable amount reads 0 OST although the rewards are unknown, which is why the gap line
  // must follow.
  EXPECT_EQ(lines[1],
            "mining status: pending_release=0 OST unclaimed_vesting=0 OST claimable=0 OST "
            "slashed=0 OST last_slash_at_unix=0");
  EXPECT_EQ(lines[2],
            "mining status: data gap: rewards read failed (status=404 err=<nil>) (summary is "
            "partial; warnings that depend on it are suppressed)");
}

}  // namespace
}  // namespace zelk::miner
