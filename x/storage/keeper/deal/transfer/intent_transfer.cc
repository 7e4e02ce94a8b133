/*
 * Moves a stored intent to a new owner, either on the owner's own message or on an offer the owner
 * signed and another account submits. Both entry points decode their fields, load the intent, pass
 * it through validateTransferState and hand that same loaded copy to applyTransfer, which works in
 * a cached branch of the context. The signed path puts its signature, nonce, expiry and deliverer
 * checks before that hand-over. Once the branch is written, the entry point reads the nonce back
 * and emits one event, so a refused transfer emits none from here.
 */
#include "x/storage/keeper/deal/transfer/intent_transfer.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/transfer/signed_authorization.h"
#include "x/storage/keeper/upload/intents/hash32.h"
#include "x/storage/keeper/upload/receipts/active_projection.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/storage_precompile.h"
#include "x/storage/types/rules/typed_data.h"

namespace zelk::storage::keeper {

namespace {

// Value-initialised, so every byte is zero. It stands for "no address" in three checks: the new
// owner, the signed from, and an offer that names no deliverer.
constexpr Address kZeroAddress{};

core::Error NotAllowed(std::string_view detail, std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrTransferNotAllowed(), detail, args);
}

core::Error BadSignature(std::string_view detail,
                         std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrTransferSignatureInvalid(), detail, args);
}

// "%w: %v": the signature base error with the text of `cause`, which is not kept as a cause.
core::Error BadSignatureBecause(const core::Error& cause) {
  return BadSignature("%s", {cause.Text()});
}

// GetIntent reports a missing record through the found flag and not as an error, so it is turned
// into one here and callers can use the Intent without testing for it.
core::Result<Intent> ReadIntent(const Keeper& k, chain::Context& ctx, const Hash& id) {
  ASSIGN_OR_RETURN(Found<Intent> found, GetIntent(k, ctx, id));
  if (!found.found) return core::Fail(Errorf("intent %s not found", {core::HexEncode(id)}));
  return std::move(found.value);
}

// The intent's TransferNonce after the transfer, read back.
core::Result<uint64_t> NonceAfter(const Keeper& k, chain::Context& ctx, const Hash& id) {
  ASSIGN_OR_RETURN(Found<Intent> found, GetIntent(k, ctx, id));
  return found.value.TransferNonce;
}

}  // namespace

const core::Error& ErrTransferNotAllowed() {
  static const core::Error e = core::Error::New("intent transfer is not allowed in this state");
  return e;
}

const core::Error& ErrTransferSignatureInvalid() {
  static const core::Error e = core::Error::New("intent transfer signature is invalid");
  return e;
}

// The checks run in a fixed order and the first failure is returned, so an intent that breaks
// several rules reports only the earliest.
core::Status validateTransferState(const Intent& intent, const Address& new_owner) {
  if (intent.Status != kIntentStatusFinalized) {
    return core::Fail(NotAllowed("intent is not finalized"));
  }
  if (intent.StorageStatus != kStorageStatusActive &&
      intent.StorageStatus != kStorageStatusExpired) {
    return core::Fail(NotAllowed("storage status %d is not active or expired",
                                 {Dec(intent.StorageStatus)}));
  }
  if (intent.HasSession) {
    return core::Fail(NotAllowed("session-backed intents cannot transfer in Phase 1"));
  }
  // Besides 0 only the billing-expired reason passes, which fits the expired storage status
  // admitted above; a governance freeze holds the intent where it is.
  if (intent.AccessReason != 0 && intent.AccessReason != kAccessReasonBillingExpired) {
    return core::Fail(NotAllowed("access reason %d blocks transfer", {Dec(intent.AccessReason)}));
  }
  if (new_owner == kZeroAddress) return core::Fail(NotAllowed("new owner is zero"));
  // Without this, a transfer to the same account would still raise the nonce, voiding the owner's
  // open offers, and revoke his own envelopes.
  if (new_owner == intent.Owner) return core::Fail(NotAllowed("self transfer"));
  return {};
}

// Does not run validateTransferState itself, so callers must have done that. `intent` has to be
// the record as now stored, because a copy of it with a new Owner and nonce is what gets
// committed.
core::Result<TransferOutcome> applyTransfer(const Keeper& k, chain::Context& ctx,
                                            const Hash& intent_id, const Intent& intent,
                                            const Address& new_owner, int64_t now) {
  // Every write below goes to this branch, and an early return leaves it unwritten, so `ctx` keeps
  // the old state.
  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  const Address old_owner = intent.Owner;
  {
    // Comes before the change of owner: which miners count depends on the Owner, so rows built
    // under the old one are removed with the intent that still names him.
    ActiveProjection down;
    ASSIGN_OR_RETURN(ActiveChange removed,
                     deactivateActiveReceipts(k, b, down, intent_id, intent));
    (void)removed;  // the counts move with the projection
    RETURN_IF_ERROR(commitActiveProjection(k, b, down, intent_id, intent));
  }
  // The new Owner and nonce live only in this copy until the second projection commit receives it;
  // there is no separate write of the intent here.
  Intent moved = intent;
  moved.Owner = new_owner;
  // Raising the maximum would wrap to 0 and make offers signed for low nonces match again, so the
  // transfer is refused instead.
  if (moved.TransferNonce == std::numeric_limits<uint64_t>::max()) {
    return core::Fail(ErrCounterExhausted());
  }
  ++moved.TransferNonce;
  {
    // A fresh projection, as the first one is already committed. For an expired intent nothing may
    // come up, and the transfer still succeeds.
    ActiveProjection up;
    ASSIGN_OR_RETURN(ActiveChange added,
                     activateEligibleReceipts(k, b, up, now, intent_id, moved));
    (void)added;
    RETURN_IF_ERROR(commitActiveProjection(k, b, up, intent_id, moved));
  }
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  TransferOutcome out;
  // Takes the saved old owner, since `moved` already names the new one.
  ASSIGN_OR_RETURN(out.EnvelopesRevoked, registry->RevokeOwnerEnvelopes(b, intent_id, old_owner));
  ASSIGN_OR_RETURN(out.RecordsDropped, registry->DropRecordsForIntent(b, intent_id));
  // The one point where the transfer reaches `ctx`; no step that can fail follows it in this
  // function.
  branch->Write();
  return out;
}

// Authority comes from msg.Signer, which has to equal the stored Owner.
core::Result<MsgTransferIntentResponse> TransferStorageIntent(const Keeper& k, chain::Context& ctx,
                                                              const MsgTransferIntent& msg) {
  auto signer_bytes = encoding::AccountBytesFromBech32(msg.Signer);
  if (!signer_bytes) return core::Fail(core::Error::Wrap("invalid signer", signer_bytes.error()));
  // The size test must precede the copy, because std::copy into a fixed-size Address checks no
  // bounds.
  if (signer_bytes->size() != 20) {
    return core::Fail(
        Errorf("invalid signer: address must be 20 bytes, got %d", {Dec(signer_bytes->size())}));
  }
  Address signer{};
  std::copy(signer_bytes->begin(), signer_bytes->end(), signer.begin());
  ASSIGN_OR_RETURN(Hash intent_id, Hash32(msg.IntentId, "intent_id"));
  ASSIGN_OR_RETURN(Intent intent, ReadIntent(k, ctx, intent_id));
  if (intent.Owner != signer) return core::Fail("intent owner mismatch");
  ASSIGN_OR_RETURN(Address new_owner, transferAddress20(msg.NewOwner));
  RETURN_IF_ERROR(validateTransferState(intent, new_owner));
  ASSIGN_OR_RETURN(TransferOutcome done,
                   applyTransfer(k, ctx, intent_id, intent, new_owner, ctx.BlockTime()));
  // Read back rather than worked out as the old nonce plus one, so the event and the response
  // report what was stored.
  ASSIGN_OR_RETURN(uint64_t nonce, NonceAfter(k, ctx, intent_id));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_transfer_intent", {}}
                              .Add("intent_id", core::HexEncode(intent_id))
                              .Add("from", core::HexEncode(signer))
                              .Add("to", core::HexEncode(new_owner))
                              .Add("transfer_nonce", Dec(nonce))
                              .Add("envelopes_revoked", Dec(done.EnvelopesRevoked))
                              .Add("records_dropped", Dec(done.RecordsDropped)));
  MsgTransferIntentResponse resp;
  resp.IntentId.assign(intent_id.begin(), intent_id.end());
  resp.From.assign(signer.begin(), signer.end());
  resp.To.assign(new_owner.begin(), new_owner.end());
  resp.TransferNonce = nonce;
  resp.EnvelopesRevoked = done.EnvelopesRevoked;
  resp.RecordsDropped = done.RecordsDropped;
  return resp;
}

// msg.Signer is only the account that submits the offer. The right to transfer comes from the
// signature, which must recover to From, which in turn must be the stored owner.
core::Result<MsgTransferIntentWithSigResponse> TransferStorageIntentWithSig(
    const Keeper& k, chain::Context& ctx, const MsgTransferIntentWithSig& msg) {
  auto caller_bytes = encoding::AccountBytesFromBech32(msg.Signer);
  if (!caller_bytes) return core::Fail(core::Error::Wrap("invalid signer", caller_bytes.error()));
  if (caller_bytes->size() != 20) {
    return core::Fail(
        BadSignature("caller address must be 20 bytes, got %d", {Dec(caller_bytes->size())}));
  }
  Address caller{};
  std::copy(caller_bytes->begin(), caller_bytes->end(), caller.begin());
  ASSIGN_OR_RETURN(Hash intent_id, Hash32(msg.IntentId, "intent_id"));
  ASSIGN_OR_RETURN(Intent intent, ReadIntent(k, ctx, intent_id));
  auto from = transferAddress20(msg.From);
  if (!from) return core::Fail(BadSignatureBecause(from.error()));
  auto to = transferAddress20(msg.To);
  if (!to) return core::Fail(BadSignatureBecause(to.error()));
  // Stays zero when the field is empty, so an empty deliverer and 20 zero bytes give the same
  // digest and both leave the offer open to any caller.
  Address deliverer{};
  if (!msg.Deliverer.empty()) {
    auto d = transferAddress20(msg.Deliverer);
    if (!d) return core::Fail(BadSignatureBecause(d.error()));
    deliverer = *d;
  }
  RETURN_IF_ERROR(validateTransferState(intent, *to));
  // The zero test stands apart so that a zero From is refused even against a zero Owner.
  if (*from == kZeroAddress || *from != intent.Owner) {
    return core::Fail(BadSignature("from is not the current owner"));
  }
  // Taken from this chain's configuration and not from the message, so an offer signed for another
  // chain yields another digest and fails the signer comparison.
  auto chain_id = transferEVMChainID(k, ctx);
  if (!chain_id) return core::Fail(BadSignatureBecause(chain_id.error()));
  // An unset price is signed as 0. The largest value that passes is 2^256 - 1, with 256 bits;
  // 2^256 has 257 and is refused.
  const core::BigInt min_price = msg.MinPrice.value_or(core::BigInt(0));
  if (min_price < 0 || core::BitLen(min_price) > 256) {
    return core::Fail(BadSignature("min price is outside uint256"));
  }
  TransferIntentFields offer;
  offer.intentId = intent_id;
  offer.from = *from;
  offer.to = *to;
  offer.deliverer = deliverer;
  offer.minPrice = min_price;
  offer.currency = msg.Currency;
  offer.expiry = msg.Expiry;
  offer.nonce = msg.Nonce;
  ASSIGN_OR_RETURN(Hash digest, TransferIntentDigest(*chain_id, kStoragePrecompileAddress, offer));
  auto signer = recoverTransferSigner(msg.Signature, digest);
  if (!signer) return core::Fail(BadSignatureBecause(signer.error()));
  // Recovery can yield some address even for a wrong digest, so this comparison is what ties the
  // signature to the owner.
  if (*signer != *from) return core::Fail(BadSignature("recovered signer does not match from"));
  if (msg.Nonce != intent.TransferNonce) {
    return core::Fail(
        BadSignature("nonce %d, want %d", {Dec(msg.Nonce), Dec(intent.TransferNonce)}));
  }
  const int64_t now = ctx.BlockTime();
  if (msg.Expiry != 0) {
    // Bounded before the cast: 2^63 would turn negative and be reported as expired. An Expiry of 0
    // sets no time limit.
    if (msg.Expiry > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return core::Fail(BadSignature("expiry exceeds int64"));
    }
    if (now >= static_cast<int64_t>(msg.Expiry)) {
      return core::Fail(BadSignature("authorization expired"));
    }
  }
  if (deliverer != kZeroAddress && caller != deliverer) {
    return core::Fail(BadSignature("caller is not the deliverer"));
  }
  ASSIGN_OR_RETURN(TransferOutcome done, applyTransfer(k, ctx, intent_id, intent, *to, now));
  ASSIGN_OR_RETURN(uint64_t nonce, NonceAfter(k, ctx, intent_id));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_transfer_intent_with_sig", {}}
                              .Add("intent_id", core::HexEncode(intent_id))
                              .Add("from", core::HexEncode(*from))
                              .Add("to", core::HexEncode(*to))
                              .Add("deliverer", core::HexEncode(deliverer))
                              .Add("min_price", core::ToDecimal(min_price))
                              .Add("currency", msg.Currency)
                              .Add("transfer_nonce", Dec(nonce))
                              .Add("envelopes_revoked", Dec(done.EnvelopesRevoked))
                              .Add("records_dropped", Dec(done.RecordsDropped)));
  MsgTransferIntentWithSigResponse resp;
  resp.IntentId.assign(intent_id.begin(), intent_id.end());
  resp.From.assign(from->begin(), from->end());
  resp.To.assign(to->begin(), to->end());
  resp.TransferNonce = nonce;
  resp.EnvelopesRevoked = done.EnvelopesRevoked;
  resp.RecordsDropped = done.RecordsDropped;
  return resp;
}

}  // namespace zelk::storage::keeper
