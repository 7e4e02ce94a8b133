// Who pays the fee of an agent key's transaction in the node mode. The agent key signs; the
// fee comes out of a fee-grant allowance made to the agent's account, as the chain's fee
// handling takes it from a transaction's fee granter:
//   - the gas account of the upload session the transaction's messages draw on, whose gas
//     grant the session's owner funded for this agent;
//   - else the key's master, whose fee allowance to the key follows the key's total limit
//     (none for a limit of 0, none left once the limit is spent);
//   - else no granter: the agent's own account pays.
// A granter is named only when its allowance covers the fee (not expired, spend limit not
// below it), so a short session budget falls back to the master's allowance.
#pragma once

#include <optional>
#include <span>

#include "app/zelk_app.h"
#include "platform/chain/account.h"
#include "platform/chain/coins.h"
#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/google/protobuf/any.zpb.h"

namespace zelk::fakenet {

// The fee granter of a transaction that `agent` signs with the MsgExec inner messages
// `inner`, on the state of `ctx` (nothing is written to it); none when no allowance covers
// `fee` or `agent` is no agent key.
std::optional<chain::AccAddress> AgentFeeGranter(app::ZelkApp& app, const chain::Context& ctx,
                                                 const chain::AccAddress& agent,
                                                 std::span<const zelk::wkt::Any> inner,
                                                 const chain::Coins& fee);

// Spends `fee` from `granter`'s allowance to `grantee`; a refusal reads "<granter> does not
// allow to pay fees for <grantee>: " and the fee-grant service's text (bech32 addresses).
core::Status UseFeeGrant(app::ZelkApp& app, chain::Context& ctx, const chain::AccAddress& granter,
                         const chain::AccAddress& grantee, const chain::Coins& fee);

}  // namespace zelk::fakenet
