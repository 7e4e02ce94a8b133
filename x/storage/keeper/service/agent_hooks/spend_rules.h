// The storage module's spend rules for agent keys: for 20 of the module's transaction
// messages, what a message will cost its signer in wei of the fee denomination (fees, stakes
// and budgets), worked out against the state before it runs. The agent key module charges a
// non-zero amount to the signing agent key's allowance and refuses the message on a rule's
// error. A rule writes nothing; it repeats as much of its handler's checks, in the handler's
// order and with its texts, as it needs to know which charge applies.
//
// Rules, in the order of registration, under the owner "storage" and the type URL
// "/zelk.storage." + the message name:
//    1 MsgCreateIntent          storage fee + service fee of the intent (QuoteCreateIntent)
//    2 MsgBatchCommit           0
//    3 MsgReassignShards        0
//    4 MsgFinalizeDeal          0
//    5 MsgRegisterMiner         the stake, plus the registration fee for a new miner
//    6 MsgAdjustCapacity        the capacity adjustment fee
//    7 MsgDeregisterMiner       the deregistration fee (the stake returned later not counted)
//    8 MsgCreateUploadSession   FeeBudget + GasBudget (absent as 0)
//    9 MsgCloseUploadSession    0
//   10 MsgCreateCollection      the collection create fee, 0 for a repeat
//   11 MsgAppendRecord          the append record fee, 0 for a repeat
//   12 MsgRemoveRecord          0
//   13 MsgTransferIntent        0
//   14 MsgTransferIntentWithSig 0
//   15 MsgPutKeyEnvelope        0
//   16 MsgRevokeShare           0
//   17 MsgRenewDeal             storage fee of the renewal + renew service fee
//   18 MsgTopUpPermanentFund    the amount + the permanent top-up fee (PermanentTopUpCharge)
//   19 MsgTerminateDeal         the terminate fee (TerminateCharge)
//   20 MsgSettleDeal            the settle fee (SettleCharge)
// A zero rule reads neither the message nor the state and cannot fail. Sums are checked
// additions of the framework's integers: an overflow fails with "integer overflow".
#pragma once

#include <span>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/chain/int.h"
#include "platform/core/error.h"
#include "platform/proto/message.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

// The owner name the storage rules are registered under.
inline constexpr std::string_view kSpendRuleOwner = "storage";

// A rule: the cost of `msg`, which must be of the rule's type ("spend rule for %s cannot read
// %s" otherwise: the rule's and the message's type URLs).
using SpendRuleFn = core::Result<chain::Int> (*)(const Keeper& k, chain::Context& ctx,
                                                  const proto::Message& msg);

struct SpendRule {
  std::string_view type_url;
  SpendRuleFn fn;
};

// The 20 rules in the order above.
std::span<const SpendRule> StorageSpendRules();

// The rules that compute an amount.
//
// Errors: QuoteCreateIntent's.
core::Result<chain::Int> createIntentSpend(const Keeper& k, chain::Context& ctx,
                                           const MsgCreateIntent& msg);
core::Result<chain::Int> createUploadSessionSpend(const MsgCreateUploadSession& msg);
// Errors, in order: "invalid signer: %w", "storage economics adapter is unavailable", the
// policy's, the miner reader's; a new miner: "miner stake is below the minimum: stake %s below
// minimum %s" (a stake of 0 always); a top-up of an active or draining miner: "miner stake is
// below the minimum: top-up amount must be positive"; another status: "miner state does not
// allow this operation: miner status %s cannot register".
core::Result<chain::Int> registerMinerSpend(const Keeper& k, chain::Context& ctx,
                                            const MsgRegisterMiner& msg);
// Errors, in order: "invalid signer: %w", the adapter's absence, the miner reader's, "miner
// not found", "miner is not active: miner status %s", the policy's, "miner capacity is
// insufficient: capacity %d bytes below minimum %d", "... capacity %d below committed bytes %d".
core::Result<chain::Int> adjustCapacitySpend(const Keeper& k, chain::Context& ctx,
                                             const MsgAdjustCapacity& msg);
// Errors, in order: "invalid signer: %w", the adapter's absence, the miner reader's, "miner
// not found", the exit blockers' (active or draining miner), the policy's, "miner state does
// not allow this operation: miner status %s" (any other status).
core::Result<chain::Int> deregisterMinerSpend(const Keeper& k, chain::Context& ctx,
                                              const MsgDeregisterMiner& msg);
// Errors: planCreateCollection's, CollectionCreateCharge's.
core::Result<chain::Int> createCollectionSpend(const Keeper& k, chain::Context& ctx,
                                               const MsgCreateCollection& msg);
// Errors: planAppendRecord's, AppendRecordCharge's.
core::Result<chain::Int> appendRecordSpend(const Keeper& k, chain::Context& ctx,
                                           const MsgAppendRecord& msg);
// Errors: "intent_id must be 32 bytes"; "intent lifecycle transition is invalid" for an
// intent that cannot be read or is absent; for a session-paid intent "upload session record
// is invalid" unless its session is active, of the intent's owner and allows the duration;
// otherwise the adapter's absence and RenewQuote's.
core::Result<chain::Int> renewDealSpend(const Keeper& k, chain::Context& ctx,
                                        const MsgRenewDeal& msg);
core::Result<chain::Int> topUpPermanentFundSpend(const Keeper& k, chain::Context& ctx,
                                                 const MsgTopUpPermanentFund& msg);
core::Result<chain::Int> terminateDealSpend(const Keeper& k, chain::Context& ctx,
                                            const MsgTerminateDeal& msg);
core::Result<chain::Int> settleDealSpend(const Keeper& k, chain::Context& ctx,
                                         const MsgSettleDeal& msg);

// a + b of amounts in wei, each in the framework's integer range; "integer overflow" beyond.
core::Result<chain::Int> SpendSum(const core::BigInt& a, const core::BigInt& b);

}  // namespace zelk::storage::keeper
