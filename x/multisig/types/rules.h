// The multisig module's stateless rules: the default parameters, the parameter check, the
// genesis threshold rule, the whole-genesis check and the check of a proposal's message count.
// Each returns its first failure as a plain error (no codespace or code) with a fixed text.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/error.h"
#include "proto/zelk/multisig/v1/multisig.zpb.h"

namespace zelk::multisig {

// authority empty, max_members 20.
v1::Params DefaultParams();
// params as DefaultParams, no wallets, no proposals.
v1::GenesisState DefaultGenesisState();

// At least 2 and at most the signer count: "threshold must be between 2 and the signer count
// (%d)" otherwise.
core::Status ValidateThreshold(uint32_t threshold, int64_t signer_count);

// "max_members must be positive" for 0; any authority text passes.
core::Status Validate(const v1::Params& params);

// Parameters, the registry cap, each wallet (id, members, threshold), the per-member cap and
// each proposal (id, status, wallet, proposer, a pending proposal's approvals), in this order.
core::Status Validate(const v1::GenesisState& state);

// 1 to 50 messages: "multisig proposal must carry at least one message", "multisig proposal
// carries %d messages, above the cap of 50".
core::Status ValidateBasic(const v1::MsgPropose& msg);

// Whether `text` is an account address of the chain (bech32, prefix "cosmos", not empty);
// the address decoder's error otherwise.
core::Status CheckAccountAddress(std::string_view text);

}  // namespace zelk::multisig
