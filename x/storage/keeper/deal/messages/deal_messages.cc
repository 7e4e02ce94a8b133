/*
 * Answers the four deal messages of an intent's owner as plain functions over a keeper. Each
 * checks the pause first, then resolves signer and intent through ownerAndID, runs one lifecycle
 * operation and copies its amounts into the response, and the first error ends the call. Renewal
 * is the one that reads the intent again afterwards, because its response needs the stored expiry.
 */
#include "x/storage/keeper/deal/messages/deal_messages.h"

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/lifecycle/deal_economics.h"
#include "x/storage/keeper/deal/lifecycle/permanent_top_up.h"
#include "x/storage/keeper/upload/intents/hash32.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// An amount that the lifecycle path left unset becomes an explicit 0, so the response field holds
// a value either way.
void ToField(const Amount& a, proto::BigIntField& f) { f = a.value_or(core::BigInt(0)); }

}  // namespace

// The length is compared before the copy because std::copy does not know the size of its target:
// 32 bytes would run past the array.
core::Result<Address> address20Bytes(core::ByteView bytes) {
  Address a{};
  if (bytes.size() != a.size()) return core::Fail("address must be 20 bytes");
  std::copy(bytes.begin(), bytes.end(), a.begin());
  return a;
}

// Checks on the message itself come before GetIntent, so a malformed signer or id is refused
// without a store read.
core::Result<OwnedIntent> ownerAndID(const Keeper& k, chain::Context& ctx, std::string_view signer,
                                     core::ByteView intent_id) {
  auto bytes = encoding::AccountBytesFromBech32(signer);
  if (!bytes) return core::Fail(core::Error::Wrap("invalid signer", bytes.error()));
  OwnedIntent out;
  if (bytes->size() != out.owner.size()) return core::Fail("signer must be a 20-byte address");
  std::copy(bytes->begin(), bytes->end(), out.owner.begin());
  ASSIGN_OR_RETURN(out.intent_id, Hash32(intent_id, "intent_id"));
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, out.intent_id));
  if (!intent.found) {
    return core::Fail(Errorf("intent %x not found", {core::HexEncode(out.intent_id)}));
  }
  // Ownership is decided on the decoded address bytes, not on the signer's text.
  if (intent.value.Owner != out.owner) return core::Fail("intent owner mismatch");
  return out;
}

core::Result<MsgRenewDealResponse> RenewStorageDeal(const Keeper& k, chain::Context& ctx,
                                                    const MsgRenewDeal& msg) {
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(OwnedIntent owned, ownerAndID(k, ctx, msg.Signer, msg.IntentId));
  const int64_t now = ctx.BlockTime();
  ASSIGN_OR_RETURN(LifecycleEconomicsResult r,
                   RenewBillingWithEconomics(k, ctx, owned.intent_id, msg.DurationSeconds, now));
  // The renewal has been written; a failed read of it must not pass as an expiry of 0.
  ASSIGN_OR_RETURN(Found<Intent> renewed, GetIntent(k, ctx, owned.intent_id));
  // GetIntent reports a missing record through found and not as an error, so both outcomes need
  // their own check before value is used.
  if (!renewed.found) {
    return core::Fail(Errorf("intent %x not found", {core::HexEncode(owned.intent_id)}));
  }
  MsgRenewDealResponse resp;
  resp.ActivatedReceipts = r.ActivatedReceipts;
  resp.RestoredBytes = r.RestoredBytes;
  resp.ExpiresAtUnix = renewed.value.ExpiresAtUnix;
  ToField(r.TotalCharged, resp.TotalCharged);
  return resp;
}

core::Result<MsgTerminateDealResponse> TerminateStorageDeal(const Keeper& k, chain::Context& ctx,
                                                            const MsgTerminateDeal& msg) {
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(OwnedIntent owned, ownerAndID(k, ctx, msg.Signer, msg.IntentId));
  ASSIGN_OR_RETURN(LifecycleEconomicsResult r,
                   TerminateStorageWithEconomics(k, ctx, owned.intent_id, ctx.BlockTime()));
  MsgTerminateDealResponse resp;
  ToField(r.RefundedFee, resp.RefundedFee);
  // Compensation is the fee kept on closing; a termination reports it as the early-termination
  // fee, a settlement as the cancellation fee.
  ToField(r.Compensation, resp.EarlyTerminationFee);
  ToField(r.TotalCharged, resp.TotalCharged);
  return resp;
}

core::Result<MsgSettleDealResponse> SettleStorageDeal(const Keeper& k, chain::Context& ctx,
                                                      const MsgSettleDeal& msg) {
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(OwnedIntent owned, ownerAndID(k, ctx, msg.Signer, msg.IntentId));
  ASSIGN_OR_RETURN(LifecycleEconomicsResult r,
                   SettleStorageWithEconomics(k, ctx, owned.intent_id, ctx.BlockTime()));
  MsgSettleDealResponse resp;
  ToField(r.RefundedFee, resp.RefundedFee);
  ToField(r.Compensation, resp.CancellationFee);
  ToField(r.TotalCharged, resp.TotalCharged);
  return resp;
}

core::Result<MsgTopUpPermanentFundResponse> TopUpPermanentFund(const Keeper& k, chain::Context& ctx,
                                                               const MsgTopUpPermanentFund& msg) {
  RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(OwnedIntent owned, ownerAndID(k, ctx, msg.Signer, msg.IntentId));
  // The owner is already a full Address, so the length check holds here; the payer of a top-up is
  // thus the verified signer.
  ASSIGN_OR_RETURN(Address payer, address20Bytes(owned.owner));
  // A message without an amount passes an unset Amount on to topUpPermanentFund instead of turning
  // it into 0 here.
  Amount amount;
  if (msg.Amount) amount = *msg.Amount;
  RETURN_IF_ERROR(topUpPermanentFund(k, ctx, payer, owned.intent_id, amount));
  MsgTopUpPermanentFundResponse resp;
  // Reached after the top-up returned without error, so a response with Ok unset does not leave
  // this handler.
  resp.Ok = true;
  return resp;
}

}  // namespace zelk::storage::keeper
