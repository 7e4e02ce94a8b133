// The rules of the blacklist parameters and genesis state, and the message types that may still
// run while the chain is paused. The checks return plain errors (no codespace).
#pragma once

#include <span>
#include <string_view>

#include "platform/core/error.h"
#include "platform/proto/message.h"
#include "proto/zelk/txblacklist/v1/genesis.zpb.h"
#include "proto/zelk/txblacklist/v1/params.zpb.h"

namespace zelk::txblacklist {

// "txblacklist: invalid authority %q: %w" for a non-empty authority that is not a bech32
// account address; "txblacklist: expected_supply must not be negative". `paused` is free.
core::Status Validate(const v1::Params& params);

// The parameters; the surface pause's mask and texts when its mask is not 0; then each
// blacklist entry: "txblacklist: invalid blacklist address %q: %w", "txblacklist: duplicate
// blacklist address %q".
core::Status Validate(const v1::GenesisState& genesis);

// The 17 full names of the messages that run while the chain is paused: the blacklist's own
// four, multisig's propose, approve, execute and cancel, five storage duties and four
// governance messages.
std::span<const std::string_view> PauseExemptMsgNames();

// Whether a message may still run while the chain is paused, by its type alone; false for an
// absent message.
bool PauseExemptMsg(const proto::Message* msg);
// The same by full name ("zelk.multisig.v1.MsgApprove", no leading "/").
bool PauseExemptFullName(std::string_view full_name);

}  // namespace zelk::txblacklist
