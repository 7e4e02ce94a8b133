// The agent key module's parameter set: defaults, the reading of stored zeros as defaults and
// the validity check.
#pragma once

#include <cstdint>

#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"

namespace zelk::agentkey {

// Limits of -1 stand for "no limit"; below -1 is invalid.
inline constexpr int kUnlimited = -1;

inline constexpr uint32_t kDefaultMaxPermissions = 10;
inline constexpr uint32_t kDefaultMaxKeysPerMaster = 128;
inline constexpr uint32_t kDefaultMaxTokensPerKey = 128;
inline constexpr uint32_t kDefaultMaxTokenEntriesPerMaster = 2048;

// One whole token: 10^18 wei.
core::BigInt OneToken();

// register one token / 10, revoke 0, update one token / 50; a fresh value on each call.
v1::ServiceFees DefaultServiceFees();
// True when register, revoke and update are each absent or zero.
bool IsZero(const v1::ServiceFees& fees);

// The default parameter set: authority empty, max_permissions 10, the default fees, 128 keys
// per master, 128 tokens per key, 2048 token entries per master.
v1::Params DefaultParams();

// A copy in which a zero max_keys_per_master, max_tokens_per_key or
// max_token_entries_per_master takes its default, and fees that are all zero or absent take
// the default fees. authority and max_permissions (even 0) are kept.
v1::Params WithDefaults(const v1::Params& params);

// First failure wins, plain errors:
//   "max_permissions must be positive"
//   "max_keys_per_master must be positive"
//   "max_tokens_per_key must be positive"
//   "max_token_entries_per_master must be positive"
//   "max_tokens_per_key must not exceed max_token_entries_per_master"
//   "service fees must not be negative" (a negative fee could never be charged)
// The authority is not checked.
core::Status Validate(const v1::Params& params);

}  // namespace zelk::agentkey
