// The agent key module's genesis state: the default and the check of a document.
#pragma once

#include "platform/core/error.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"

namespace zelk::agentkey {

// The default parameters and four empty lists.
v1::GenesisState DefaultGenesisState();

// Five passes (keys, allowances, token policies, token modes, encryption keys); the first
// failure is returned as a plain error. Permissions, status, expiry, ordinals, data grants and
// the parameters are not looked at.
core::Status Validate(const v1::GenesisState& state);

// True when the amount is present and below -1.
bool isBelowUnlimited(const proto::BigIntField& amount);

}  // namespace zelk::agentkey
