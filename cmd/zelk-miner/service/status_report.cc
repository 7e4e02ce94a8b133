/*
 * Decodes the gateway's three JSON bodies, settles stake, eligibility and warnings from them, and
 * renders the result as log lines. The miner record has to decode, while rewards or parameters
 * that do not are treated as absent. The builder leaves DataGaps empty, so a caller adds gaps and
 * further warnings between building the report and rendering it.
 */
#include "cmd/zelk-miner/service/status_report.h"

#include <optional>

#include "cmd/zelk-miner/text/amount_text.h"
#include "platform/core/go_fields.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "x/storage/types/params/serving_stake.h"

namespace zelk::miner {
namespace {

// The gateway's miner record as the report reads it.
struct MinerChainStatus {
  // Amounts stay text until they are parsed as big integers: 600 OST is already
  // 600000000000000000000 wei, more than 64 bits hold.
  std::string status, stake_wei, stake, slashed_wei, pending_release_wei, unclaimed_vesting_wei;
  uint64_t consecutive_failures = 0;
  int64_t last_slash_at_unix = 0;
  // Empty when the record has no such field, so that absence is not read as false.
  std::optional<bool> eligible;
};

core::Result<MinerChainStatus> DecodeMinerStatus(std::string_view body) {
  // The name given to Parse appears in the error text. An absent field keeps its default, but one
  // of the wrong type, such as "consecutive_failures":"3", fails the whole record.
  ASSIGN_OR_RETURN(core::GoRecord r, core::GoRecord::Parse(body, "main.minerChainStatus"));
  MinerChainStatus s;
  RETURN_IF_ERROR(r.String("status", s.status));
  RETURN_IF_ERROR(r.String("stake_wei", s.stake_wei));
  RETURN_IF_ERROR(r.String("stake", s.stake));
  RETURN_IF_ERROR(r.Uint64("consecutive_failures", s.consecutive_failures));
  RETURN_IF_ERROR(r.Int64("last_slash_at_unix", s.last_slash_at_unix));
  RETURN_IF_ERROR(r.String("slashed_wei", s.slashed_wei));
  RETURN_IF_ERROR(r.Bool("eligible", s.eligible));
  RETURN_IF_ERROR(r.String("pending_miner_release_wei", s.pending_release_wei));
  RETURN_IF_ERROR(r.String("unclaimed_vesting_wei", s.unclaimed_vesting_wei));
  return s;
}

// claimable_wei of the rewards record; empty when the body is empty or does not decode.
std::string DecodeClaimable(std::string_view body) {
  std::string claimable;
  if (body.empty()) return claimable;
  auto r = core::GoRecord::Parse(body, "main.minerRewardsStatus");
  // A field of the wrong type is treated like a body that is no JSON: the amount is unknown, and
  // the report is still built.
  if (!r || !r->String("claimable_wei", claimable)) return "";
  return claimable;
}

struct ParamsStatus {
  std::string min_miner_stake;
  uint32_t serving_stake_slack_bps = 0;
};

// params.min_miner_stake and params.serving_stake_slack_bps of the status document; empty
// when the body is empty or does not decode.
ParamsStatus DecodeParamsStatus(std::string_view body) {
  ParamsStatus p;
  if (body.empty()) return p;
  auto doc = core::GoRecord::Parse(body, "main.gatewayParamsStatus");
  if (!doc) return p;
  auto params = core::GoRecord::Of(doc->Find("params"), "main.gatewayParams");
  if (!params || !params->String("min_miner_stake", p.min_miner_stake) ||
      !params->Uint32("serving_stake_slack_bps", p.serving_stake_slack_bps)) {
    // Starts afresh rather than returning p, which may already hold a minimum when the slack fails
    // to decode; the two count together or not at all.
    return ParamsStatus{};
  }
  return p;
}

std::string OrZero(const std::string& s) { return s.empty() ? "0" : s; }

}  // namespace

bool MinerEligibleToServe(const core::BigInt& stake, int64_t last_slash_at_unix,
                          const core::BigInt& min_stake, uint32_t slack_bps) {
  if (last_slash_at_unix == 0) return true;
  storage::Params p;
  p.MinMinerStake = min_stake;
  p.ServingStakeSlackBps = slack_bps;
  // By the values in the tests, a minimum of 1,000 OST gives a floor of 900 OST with slack 0 and
  // of 500 OST with slack 8000.
  const core::BigInt floor = storage::MinServingStake(p);
  if (floor > 0) return stake >= floor;
  return true;
}

core::Result<MiningStatusReport> BuildMiningStatusReport(std::string_view miner_json,
                                                         std::string_view rewards_json,
                                                         std::string_view status_json,
                                                         const core::BigInt* configured_stake) {
  auto decoded = DecodeMinerStatus(miner_json);
  if (!decoded) return core::Fail(core::Error::Wrap("parse miner status", decoded.error()));
  const MinerChainStatus& rec = *decoded;
  const std::string claimable = DecodeClaimable(rewards_json);
  const ParamsStatus params = DecodeParamsStatus(status_json);

  // Both fields are parsed as wei. stake_wei wins unless it is empty or only whitespace: "  " with
  // a stake of "600..." uses the latter.
  const std::string& stake_text =
      core::TrimSpace(rec.stake_wei).empty() ? rec.stake : rec.stake_wei;
  const auto stake = ParseWeiString(stake_text);
  if (!stake) {
    return core::Fail("parse miner stake " + core::Quote(stake_text) +
                      ": not a decimal wei string");
  }
  // Zero stands for an unknown minimum and switches off both the comparison with min_miner_stake
  // and the serving floor.
  core::BigInt min_stake = 0;
  if (!params.min_miner_stake.empty()) {
    const auto parsed = ParseWeiString(params.min_miner_stake);
    if (!parsed) {
      return core::Fail("parse min_miner_stake " + core::Quote(params.min_miner_stake) +
                        ": not a decimal wei string");
    }
    min_stake = *parsed;
  }

  MiningStatusReport r;
  r.Status = rec.status;
  r.StakeWei = core::ToDecimal(*stake);
  r.MinStakeWei = core::ToDecimal(min_stake);
  // The gateway's verdict wins over the numbers: 900 OST with "eligible":false is not eligible.
  // Without a verdict only a slashed miner is held to the floor, so one never slashed stays
  // eligible even below the minimum.
  if (rec.eligible) {
    r.Eligible = *rec.eligible;
  } else if (rec.last_slash_at_unix != 0) {
    r.Eligible = MinerEligibleToServe(*stake, rec.last_slash_at_unix, min_stake,
                                      params.serving_stake_slack_bps);
  } else {
    r.Eligible = true;
  }
  r.Degraded = !rec.status.empty() && rec.status != "active";
  r.SlashedWei = OrZero(rec.slashed_wei);
  r.LastSlashAtUnix = rec.last_slash_at_unix;
  r.PendingReleaseWei = OrZero(rec.pending_release_wei);
  r.UnclaimedVestingWei = OrZero(rec.unclaimed_vesting_wei);
  r.ClaimableWei = claimable;
  r.ConsecutiveFailures = rec.consecutive_failures;

  const std::string slash_time = std::to_string(rec.last_slash_at_unix);
  if (r.Degraded) {
    r.Warnings.push_back("miner status is " + core::Quote(rec.status) +
                         ": NOT in the earning set (storage emission paused). If it was slashed, "
                         "re-register with a stake top-up once the cause is fixed.");
  }
  if (rec.last_slash_at_unix != 0) {
    // OrZero has turned an absent counter into "0", so a missing amount and a zero one both get
    // the "unknown" wording.
    if (core::TrimSpace(r.SlashedWei) == "0") {
      r.Warnings.push_back("miner was slashed (last_slash_at_unix=" + slash_time +
                           "); the slash predates the chain's cumulative counter, so "
                           "slashed_wei=0 means unknown, not zero");
    } else {
      r.Warnings.push_back("miner was slashed: cumulative " + FormatWeiString(r.SlashedWei) +
                           " (last_slash_at_unix=" + slash_time + ")");
    }
  }
  // Kept apart from eligibility, since the serving floor lies lower: with a minimum of 1,000 OST
  // and slack 0, a slashed miner holding 950 OST gets this warning and is still eligible. A stake
  // equal to the minimum gives none.
  if (min_stake > 0 && *stake < min_stake) {
    r.Warnings.push_back("miner stake " + FormatOST(*stake) + " is below min_miner_stake " +
                         FormatOST(min_stake) +
                         ": re-register and top up the stake before it can serve again");
  }
  if (!r.Eligible) {
    r.Warnings.push_back("miner is not eligible to serve (degraded below the stake floor)");
  }
  // The text blames slashing, so a slash must be on record; a lower stake without one, or with no
  // configured amount, says nothing here.
  if (configured_stake != nullptr && *configured_stake > 0 && rec.last_slash_at_unix != 0 &&
      *stake < *configured_stake) {
    r.Warnings.push_back("stake is below the configured -stake: configured " +
                         FormatOST(*configured_stake) + ", on chain " + FormatOST(*stake) +
                         " (the difference includes slashed collateral; slashes may also have "
                         "consumed unvested rewards first)");
  }
  return r;
}

std::vector<std::string> SummaryLines(const MiningStatusReport& r) {
  std::vector<std::string> lines;
  lines.push_back("mining status: status=" + r.Status +
                  " eligible=" + (r.Eligible ? "true" : "false") +
                  " stake=" + FormatWeiString(r.StakeWei) +
                  " min_stake=" + FormatWeiString(r.MinStakeWei) +
                  " consecutive_failures=" + std::to_string(r.ConsecutiveFailures));
  // An empty ClaimableWei prints as 0 OST, so it is the data gap line that tells unread rewards
  // from none.
  lines.push_back("mining status: pending_release=" + FormatWeiString(r.PendingReleaseWei) +
                  " unclaimed_vesting=" + FormatWeiString(r.UnclaimedVestingWei) +
                  " claimable=" + FormatWeiString(r.ClaimableWei) +
                  " slashed=" + FormatWeiString(r.SlashedWei) +
                  " last_slash_at_unix=" + std::to_string(r.LastSlashAtUnix));
  for (const auto& w : r.Warnings) lines.push_back("WARNING: " + w);
  for (const auto& g : r.DataGaps) {
    lines.push_back("mining status: data gap: " + g +
                    " (summary is partial; warnings that depend on it are suppressed)");
  }
  // Decided by the two lists alone, so whatever a caller appends to either one withholds this
  // line.
  if (r.Warnings.empty() && r.DataGaps.empty()) {
    lines.push_back("mining status: healthy (active, eligible, not slashed)");
  }
  return lines;
}

}  // namespace zelk::miner
