// Fee-free duty transactions. A miner's maintenance duties (repair claims, repair completions
// and delete completions) may be carried without a fee: a transaction with no fee coin whose
// every message is one of these three is a fee-free duty transaction. The storage keeper meters
// them (x/storage/keeper/assurance/duty_quotas): each message must pass its fee-exemption precheck,
// each delivered transaction counts one attempt against the signer's maintenance quota of the
// epoch, and at most two of a signer's may wait at once.
//
//   AdmitFreeDuty   at submission, on the node's check state: the prechecks, the signer's
//                   maintenance budget, then one more pending reservation of the signer.
//   ChargeFreeDuty  at delivery, on the block's state, before the messages: the prechecks
//                   again (the state may have moved since), then one attempt counted.
//   SettleFreeDuty  once the transaction has left the waiting set (run in a block, or refused
//                   with its block): its reservation is released on the check state.
//
// Refusals carry the chain's "insufficient fee" (sdk 13): without its exemption the
// transaction would have had to pay.
#pragma once

#include <span>
#include <string_view>

#include "platform/chain/coins.h"
#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/google/protobuf/any.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::app {

// A transaction without fee coins whose messages are all maintenance duties.
bool IsFreeDutyTx(const chain::Coins& fee, std::span<const zelk::wkt::Any> messages);

// `signer` is the transaction's signer as bech32 account text.
core::Status AdmitFreeDuty(const storage::keeper::Keeper& k, chain::Context& check,
                           std::string_view signer, std::span<const zelk::wkt::Any> messages);
core::Status ChargeFreeDuty(const storage::keeper::Keeper& k, chain::Context& block,
                            std::string_view signer, std::span<const zelk::wkt::Any> messages);
core::Status SettleFreeDuty(const storage::keeper::Keeper& k, chain::Context& check,
                            std::string_view signer);

}  // namespace zelk::app
