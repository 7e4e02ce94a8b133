/*
 * Supplies the default parameters and the rules a parameter set must meet, and answers questions
 * about operators and the committee. Validate takes the fields in turn and returns the first
 * problem, reading nothing but its argument. It can check only the form of the committee address;
 * CommitteeWalletProblem judges the wallet behind it, from members and a threshold that the caller
 * has to look up.
 */
#include "x/ostrel/types/params.h"

#include <set>

#include "platform/core/bigint.h"
#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"
#include "x/ostrel/types/names.h"

namespace zelk::ostrel {

using moderation::v1::Params;

// The durations come to 7 days for a freeze, 3 days for the review window and 30 days for report
// payloads. Committee and operators stay unset, which Validate accepts.
Params DefaultParams() {
  Params p;
  p.FreezeTtlSeconds = 604800;
  p.ReviewWindowSeconds = 259200;
  // Built from text because the value does not fit a 64-bit integer.
  p.ReportStake = core::BigInt("10000000000000000000000");
  p.MaxPendingReports = kDefaultReportsPerStake;
  p.ReportPayloadTtlSeconds = 2592000;
  p.MaxReportReasonBytes = 4096;
  return p;
}

core::Status CheckAccountAddress(std::string_view text) {
  auto bytes = encoding::AccountBytesFromBech32(text);
  if (!bytes) return std::unexpected(bytes.error());
  return {};
}

core::Status Validate(const Params& p) {
  if (p.FreezeTtlSeconds <= 0) return core::Fail("freeze_ttl_seconds must be positive");
  if (p.ReviewWindowSeconds < 0) return core::Fail("review_window_seconds must not be negative");
  // An unset stake differs from an explicit 0 and is refused. The dereferences below depend on
  // this check.
  if (!p.ReportStake.has_value()) {
    return core::Fail("report_stake is required (0 disables reports)");
  }
  if (p.ReportStake->sign() < 0) return core::Fail("report_stake must not be negative");
  // Must come before the remainder test below, which divides by this field.
  if (p.MaxPendingReports == 0) return core::Fail("max_pending_reports must be positive");
  // The per-report lock is report_stake / max_pending_reports; a remainder would refuse every
  // report, so such a set is not stored.
  if (p.ReportStake->sign() > 0 && !(*p.ReportStake % core::BigInt(p.MaxPendingReports)).is_zero()) {
    // A stake of 1005 over 10 reports leaves a remainder of 5 and ends here, while 1000 passes
    // with a lock of 100 per report. A stake of 0 never gets this far.
    return core::Fail("report_stake " + p.ReportStake->str() + " is not divisible by " +
                      std::to_string(p.MaxPendingReports) + " reports per stake");
  }
  if (p.ReportPayloadTtlSeconds <= 0) {
    return core::Fail("report_payload_ttl_seconds must be positive");
  }
  if (p.MaxReportReasonBytes == 0) return core::Fail("max_report_reason_bytes must be positive");
  // An empty committee is valid and skips the address check.
  if (!p.Committee.empty()) {
    if (auto s = CheckAccountAddress(p.Committee); !s) {
      return core::Fail(core::Error::WrapText(
          "committee " + core::Quote(p.Committee) + " is not a chain account: " + s.error().Text(),
          s.error()));
    }
  }
  if (p.Operators.size() > kMaxOperators) {
    return core::Fail("at most " + std::to_string(kMaxOperators) + " operators may be listed, got " +
                      std::to_string(p.Operators.size()));
  }
  // Holds views into the operators' address strings, which stay alive and unchanged during the
  // loop.
  std::set<std::string_view> seen;
  for (const auto& op : p.Operators) {
    if (op.Address.empty()) return core::Fail("operator address is required");
    const std::string quoted = core::Quote(op.Address);
    if (auto s = CheckAccountAddress(op.Address); !s) {
      return core::Fail(core::Error::WrapText(
          "operator " + quoted + " is not a chain account: " + s.error().Text(), s.error()));
    }
    if (!seen.insert(op.Address).second) {
      return core::Fail("operator " + quoted + " is listed more than once");
    }
    if (op.Permissions.empty()) return core::Fail("operator " + quoted + " has no permissions");
    for (const std::string& perm : op.Permissions) {
      if (perm != kPermissionFreeze && perm != kPermissionAll) {
        return core::Fail("operator " + quoted + " has permission " + core::Quote(perm) +
                          ", want freeze or all");
      }
    }
  }
  return {};
}

// Addresses are compared as exact text, and a disabled entry grants nothing. An operator holding
// only "freeze" passes for "freeze" and fails for any other permission, while one holding "all"
// passes for whatever is asked. An unlisted address gets false.
bool OperatorAllowed(const Params& p, std::string_view address, std::string_view permission) {
  for (const auto& op : p.Operators) {
    if (!op.Enabled || op.Address != address) continue;
    for (const std::string& perm : op.Permissions) {
      if (perm == permission || perm == kPermissionAll) return true;
    }
  }
  return false;
}

// Returns the first problem as text, or an empty string when the wallet is acceptable, so callers
// must test for emptiness.
std::string CommitteeWalletProblem(std::span<const std::string> members, uint32_t threshold) {
  const size_t n = members.size();
  if (n < 2) return "a committee wallet needs at least 2 keys, got " + std::to_string(n);
  if (threshold < 2) {
    return "a committee wallet needs a threshold of at least 2, got " + std::to_string(threshold);
  }
  if (threshold > n) {
    return "threshold " + std::to_string(threshold) + " exceeds the " + std::to_string(n) +
           " members";
  }
  // The division rounds half the members up: 5 members need a threshold of 3, so 2 is refused,
  // while 4 members need only 2.
  if (threshold < (n + 1) / 2) {
    return "a threshold of " + std::to_string(threshold) + " cannot cover half of the " +
           std::to_string(n) + " members";
  }
  std::set<std::string_view> seen;
  for (const std::string& m : members) {
    if (m.empty()) return "a committee wallet lists an empty member";
    // Repeated members are refused because they would inflate the count that the threshold was
    // measured against.
    if (!seen.insert(m).second) return "member " + m + " is listed more than once";
  }
  return "";
}

}  // namespace zelk::ostrel
