// The moderation parameters: their defaults and the stateless rules a parameter set must
// satisfy. The rules return plain errors (no codespace or code): the text is the whole message.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "proto/zelk/moderation/v1/ostrel.zpb.h"

namespace zelk::ostrel {

inline constexpr size_t kMaxOperators = 32;
inline constexpr uint32_t kDefaultReportsPerStake = 10;

// The defaults: freeze 604800 s, review 259200 s, report stake 10000 x 10^18, 10 reports per
// stake, payload 2592000 s, reason 4096 bytes; no authority, committee or operators.
moderation::v1::Params DefaultParams();

// The first broken rule, in the order: freeze_ttl_seconds, review_window_seconds,
// report_stake (absent, negative), max_pending_reports, report_payload_ttl_seconds,
// max_report_reason_bytes, the committee's address, the operator count, each operator. A
// report_stake that the reports per stake do not divide is refused as well ("report_stake %s
// is not divisible by %d reports per stake"): such a set would refuse every report.
core::Status Validate(const moderation::v1::Params& params);

// True when an enabled operator with exactly this address holds `permission` or "all".
bool OperatorAllowed(const moderation::v1::Params& params, std::string_view address,
                     std::string_view permission);

// The first problem of a committee wallet, or "" when it is acceptable: at least 2 members, a
// threshold of at least 2, at most the member count and at least half the members rounded
// up; no empty or repeated member.
std::string CommitteeWalletProblem(std::span<const std::string> members, uint32_t threshold);

// Whether `text` is an account address of the chain (bech32, prefix "cosmos"); the decoder's
// error otherwise.
core::Status CheckAccountAddress(std::string_view text);

}  // namespace zelk::ostrel
