// Ownership transfer of a finalised intent, directly by its owner (MsgTransferIntent) or by an
// offer the owner signed and anybody, or one named deliverer, submits (MsgTransferIntentWithSig).
//
// Both paths check the same state rule and make the same change: the Owner becomes the new
// owner, TransferNonce goes up by one, the active-receipt projection is rebuilt for the new
// owner (a miner run by the owner never counts as active storage), the envelopes the old owner
// issued for his own use are revoked and the collection records that point at the intent are
// removed. No coins move.
//
// An offer is the EIP-712 record "TransferIntent" of the "OstrelStorage" domain (version "2",
// the EVM chain id, the storage precompile as verifying contract). It signs the intent's
// current TransferNonce, and every transfer raises it, so an offer runs at most once and any
// transfer voids every other offer made for the intent.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper {

// "intent transfer is not allowed in this state"
const core::Error& ErrTransferNotAllowed();
// "intent transfer signature is invalid"
const core::Error& ErrTransferSignatureInvalid();

// Whether `intent` may pass to `new_owner`; every refusal wraps ErrTransferNotAllowed: "%w:
// intent is not finalized", "%w: storage status %d is not active or expired", "%w:
// session-backed intents cannot transfer in Phase 1", "%w: access reason %d blocks transfer",
// "%w: new owner is zero", "%w: self transfer".
core::Status validateTransferState(const Intent& intent, const Address& new_owner);

struct TransferOutcome {
  uint64_t EnvelopesRevoked = 0;
  uint64_t RecordsDropped = 0;
};

// The change of owner, in one branch of `ctx` that is written only when every step succeeded:
// the intent's active rows are taken down under the old owner, Owner and TransferNonce change
// ("counter exhausted" at 2^64 - 1), the receipts eligible at `now` are activated under the
// new owner, then the registry revokes the old owner's envelopes and drops the intent's
// records. Errors of the steps are given back unchanged.
core::Result<TransferOutcome> applyTransfer(const Keeper& k, chain::Context& ctx,
                                            const Hash& intent_id, const Intent& intent,
                                            const Address& new_owner, int64_t now);

// The direct transfer; event "ostrel.storage_transfer_intent".
core::Result<MsgTransferIntentResponse> TransferStorageIntent(const Keeper& k, chain::Context& ctx,
                                                              const MsgTransferIntent& msg);
// The signed offer; event "ostrel.storage_transfer_intent_with_sig".
core::Result<MsgTransferIntentWithSigResponse> TransferStorageIntentWithSig(
    const Keeper& k, chain::Context& ctx, const MsgTransferIntentWithSig& msg);

}  // namespace zelk::storage::keeper
