// The mining status report: where the miner stands on the chain, built from the gateway's
// miner record, rewards record and status document, and written as log lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/error.h"

namespace zelk::miner {

struct MiningStatusReport {
  std::string Status;
  std::string StakeWei;     // decimal
  std::string MinStakeWei;  // decimal; "0" when unknown
  bool Eligible = false;
  bool Degraded = false;    // status not empty and not "active"
  std::string SlashedWei;   // as given, "0" when empty
  int64_t LastSlashAtUnix = 0;
  std::string PendingReleaseWei;    // as given, "0" when empty
  std::string UnclaimedVestingWei;  // as given, "0" when empty
  std::string ClaimableWei;         // as given; empty when the rewards were not read
  uint64_t ConsecutiveFailures = 0;
  std::vector<std::string> Warnings;
  std::vector<std::string> DataGaps;
};

// Builds the report from the three JSON bodies (an empty rewards or status body counts as
// absent; either failing to decode leaves its fields empty). `configured_stake` is the -stake
// amount or null. Errors: "parse miner status: %w", "parse miner stake %q: not a decimal wei
// string", "parse min_miner_stake %q: not a decimal wei string".
core::Result<MiningStatusReport> BuildMiningStatusReport(std::string_view miner_json,
                                                         std::string_view rewards_json,
                                                         std::string_view status_json,
                                                         const core::BigInt* configured_stake);

// The report's log lines in order: the two summary lines, one "WARNING: " line per warning,
// one line per data gap, or the healthy line when there are neither.
std::vector<std::string> SummaryLines(const MiningStatusReport& report);

// A never-slashed miner (last_slash_at_unix 0) is eligible; otherwise it needs at least the
// minimum serving stake of min_stake and slack_bps, when that is above 0.
bool MinerEligibleToServe(const core::BigInt& stake, int64_t last_slash_at_unix,
                          const core::BigInt& min_stake, uint32_t slack_bps);

}  // namespace zelk::miner
