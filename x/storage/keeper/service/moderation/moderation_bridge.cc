/*
 * Carries out moderation's decisions on an intent: it sets and lifts holds, walks receipts and
 * deletes the intent. The intent's Status and StorageStatus choose the path: changes that touch
 * the active projection go to the transitions in t_, the others rewrite the record directly.
 * Deletion settles the money, then terminates, then marks the reason, all in one branch that is
 * written only at the end, so an error on the way leaves the caller's state untouched. Since the
 * steps store the intent themselves, it is read again between them.
 */
#include "x/storage/keeper/service/moderation/moderation_bridge.h"

#include <map>
#include <optional>
#include <string>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/receipts/active_projection.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/module/module_errors.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// The storage module's registered errors that moderation sees, with a detail behind them.
core::Error Registered(uint32_t code, std::string_view text) {
  return core::Error::OfKind({kModuleCodespace, code}, std::string(text));
}
core::Error NotFound() { return Registered(1102, "intent not found"); }
// The detail is filled in first and then placed in the outer text, so "intent already %d" with 4
// ends as "...for this operation: intent already 4".
core::Error InvalidState(std::string_view detail, std::initializer_list<std::string_view> args) {
  return Registered(1103, Errorf("intent is not in a valid state for this operation: %s",
                                 {Errorf(detail, args).Text()})
                              .Text());
}
// Wraps the lifecycle error instead of using code 1103, so the two kinds of refusal stay
// distinguishable.
core::Error BadTransition(std::string_view detail,
                          std::initializer_list<std::string_view> args = {}) {
  return Wrapf(ErrLifecycleTransition(), detail, args);
}

// Neither 0 nor billing_expired is a hold; SetModerationAccessReason handles those two as ways out
// of one.
bool IsHold(uint8_t reason) {
  return reason == kAccessReasonGovernanceFreeze || reason == kAccessReasonGovernanceBlock ||
         reason == kAccessReasonGovernanceDelete;
}

// Not the plain opposite of finalised: a status in neither group can take no hold and cannot be
// governance-deleted.
bool Unfinalised(uint8_t status) {
  return status == kIntentStatusPending || status == kIntentStatusCommitting ||
         status == kIntentStatusUploaded;
}

bool Ended(uint8_t storage_status) {
  return storage_status == kStorageStatusTerminating || storage_status == kStorageStatusDeleted;
}

// An unset amount counts as zero in the sums below.
core::BigInt Value(const Amount& a) { return a.value_or(core::BigInt(0)); }

}  // namespace

core::Result<ModerationBridge> ModerationBridge::New(Keeper keeper,
                                                     GovernanceTransitions transitions) {
  // Calling an empty std::function throws, which could otherwise happen halfway through a
  // deletion; checking here lets the methods call t_ without tests of their own.
  if (!transitions.hold_deal || !transitions.release_deal || !transitions.terminate ||
      !transitions.settle_session_slot || !transitions.release_tranches ||
      !transitions.delete_release_state) {
    return core::Fail("moderation bridge needs the deal transitions");
  }
  return ModerationBridge(std::move(keeper), std::move(transitions));
}

core::Result<Found<Intent>> ModerationBridge::GetIntent(chain::Context& ctx,
                                                        const Hash& intent_id) const {
  // A missing intent is not an error here, unlike in the other methods: the caller has to look at
  // `found`.
  return keeper::GetIntent(k_, ctx, intent_id);
}

core::Status ModerationBridge::SetModerationAccessReason(chain::Context& ctx, uint8_t reason,
                                                         int64_t now,
                                                         const Hash& intent_id) const {
  if (now <= 0) return core::Fail(ErrLifecycleTransition());
  ASSIGN_OR_RETURN(Found<Intent> found, keeper::GetIntent(k_, ctx, intent_id));
  if (!found.found) return core::Fail(NotFound());
  Intent in = std::move(found.value);
  // Comes before the check for ended storage, so repeating the current reason succeeds even on a
  // terminated intent.
  if (reason == in.AccessReason) return {};
  if (Ended(in.StorageStatus)) {
    return core::Fail(InvalidState("intent already %d", {Dec(in.StorageStatus)}));
  }
  // Writes the new reason of an intent without active rows; nothing else changes.
  auto set_reason = [&]() -> core::Status {
    // Direct writes bypass the transitions that maintain the active projection, so they are
    // allowed only when there are no active rows to go stale. The check sees `in` with its old
    // reason.
    RETURN_IF_ERROR(ensureNoActiveIndexes(k_, ctx, intent_id, in));
    in.AccessReason = reason;
    return SetIntent(k_, ctx, intent_id, in);
  };
  const bool finalised = in.Status == kIntentStatusFinalized;
  if (reason == 0) {
    // An intent with reason 0 has already returned above, so this refuses lifting something that
    // is not a hold, such as billing_expired.
    if (!IsHold(in.AccessReason)) {
      return core::Fail(
          BadTransition("reason %d is not a moderation hold", {Dec(in.AccessReason)}));
    }
    if (Unfinalised(in.Status)) return set_reason();
    // Taken for expired storage too; the transition decides whether the deal becomes active again
    // or goes to expired billing.
    if (finalised) return t_.release_deal(ctx, intent_id, now);
    return core::Fail(
        InvalidState("status %d cannot release a moderation hold", {Dec(in.Status)}));
  }
  if (IsHold(reason)) {
    if (finalised && in.StorageStatus == kStorageStatusActive) {
      return t_.hold_deal(ctx, intent_id, reason, now);
    }
    // These states should have no active rows, which set_reason verifies before it writes.
    // Replacing one hold with another takes the same route.
    if ((finalised && in.StorageStatus == kStorageStatusExpired) || Unfinalised(in.Status)) {
      return set_reason();
    }
    return core::Fail(InvalidState("status %d cannot take a moderation hold", {Dec(in.Status)}));
  }
  if (reason == kAccessReasonBillingExpired) {
    // Only a return from a hold: an expired deal under a freeze may go back to billing_expired,
    // but one without a hold, or with active storage, is refused.
    if (!finalised || in.StorageStatus != kStorageStatusExpired || !IsHold(in.AccessReason)) {
      return core::Fail(BadTransition("billing_expired baseline does not match intent state"));
    }
    return set_reason();
  }
  return core::Fail(BadTransition("reason %d is not writable by moderation", {Dec(reason)}));
}

core::Status ModerationBridge::IterateIntentReceipts(chain::Context& ctx,
                                                     const ReceiptVisitor& visit,
                                                     const Hash& intent_id) const {
  ASSIGN_OR_RETURN(Found<Intent> found, keeper::GetIntent(k_, ctx, intent_id));
  if (!found.found) return core::Fail(NotFound());
  // Counted in 32 bits and bounded by the count itself, so no segment count wraps the walk.
  const uint32_t slots = uint32_t{found.value.SegmentCount} * core::kShardsPerSegment;
  for (uint32_t slot = 0; slot < slots; ++slot) {
    ASSIGN_OR_RETURN(Found<Receipt> r,
                     GetReceipt(k_, ctx, intent_id, static_cast<uint16_t>(slot)));
    // A slot without a receipt is skipped and does not end the walk: with 2 segments, slots 0 to
    // 11 are looked at even if slot 0 is empty.
    if (!r.found) continue;
    // Stopping early is also success, so the caller must remember for itself whether it found what
    // it wanted.
    if (visit(r.value)) return {};
  }
  return {};
}

core::Status ModerationBridge::DeleteIntentForGovernance(chain::Context& ctx, int64_t now,
                                                         const Hash& intent_id) const {
  ASSIGN_OR_RETURN(Found<Intent> found, keeper::GetIntent(k_, ctx, intent_id));
  if (!found.found) return core::Fail(NotFound());
  const Intent& first = found.value;
  if (Ended(first.StorageStatus)) {
    return core::Fail(InvalidState("intent already %d", {Dec(first.StorageStatus)}));
  }
  if (now <= 0) return core::Fail(ErrLifecycleTransition());
  // Kept from before termination, which changes Status; the session step near the end still needs
  // to know which path was taken.
  const bool unfinalised = Unfinalised(first.Status);
  if (!unfinalised && first.Status != kIntentStatusFinalized) {
    return core::Fail(
        InvalidState("status %d cannot be governance-deleted", {Dec(first.Status)}));
  }
  // Asked for before the branch is opened so that an unwired keeper is refused up front; the
  // settlement helpers fetch the adapter again.
  RETURN_IF_ERROR(k_.requireEconomics());

  auto branch = k_.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  // Reads through the branch and so sees the writes of earlier steps. A failed read and a vanished
  // intent both become the plain lifecycle error.
  auto reread = [&]() -> core::Result<Intent> {
    auto again = keeper::GetIntent(k_, b, intent_id);
    if (!again || !again->found) return core::Fail(ErrLifecycleTransition());
    return std::move(again->value);
  };
  ASSIGN_OR_RETURN(Intent in, reread());
  const std::string id_hex = core::HexEncode(intent_id);
  if (unfinalised) {
    RETURN_IF_ERROR(settleUnfinalizedForGovernance(b, intent_id, id_hex, in));
  } else {
    RETURN_IF_ERROR(forfeitFinalizedForGovernance(b, intent_id, id_hex, in));
  }
  // Must follow the settlement, which works from the intent as it stood before termination and,
  // for a finalised deal, from its tranches.
  RETURN_IF_ERROR(t_.terminate(b, intent_id, now));
  // Termination has stored its own version of the record; writing the older `in` back would undo
  // it.
  ASSIGN_OR_RETURN(Intent ended, reread());
  // Replaces the owner_deleted reason that termination leaves.
  ended.AccessReason = kAccessReasonGovernanceDelete;
  RETURN_IF_ERROR(SetIntent(k_, b, intent_id, ended));
  if (unfinalised) RETURN_IF_ERROR(t_.settle_session_slot(b, now, intent_id, ended));
  b.EventManager().Emit(chain::Event{"ostrel.storage.purge_queued", {}}.Add("intent_id", id_hex));
  b.EventManager().Emit(chain::Event{"ostrel.storage.governance_delete", {}}
                            .Add("intent_id", id_hex)
                            .Add("user", encoding::AccountAddressToBech32(ended.Owner)));
  // Nothing above reaches the caller's context until this call; each earlier return drops the
  // branch.
  branch->Write();
  return {};
}

core::Status ModerationBridge::settleUnfinalizedForGovernance(chain::Context& ctx,
                                                              const Hash& intent_id,
                                                              const std::string& id_hex,
                                                              Intent& in) const {
  ASSIGN_OR_RETURN(auto aggregates, aggregatesForIntent(k_, ctx, intent_id));
  std::map<uint32_t, uint16_t> receipts;
  std::map<uint32_t, Address> addresses;
  for (const auto& [miner_id, a] : aggregates) {
    // Miners without committed receipts get no share, so they need not be in the registry. As the
    // registry is required only past this line, an intent with no committed receipts can be
    // settled without one.
    if (a.CommittedReceipts == 0) continue;
    ASSIGN_OR_RETURN(RegistryKeeper * registry, k_.requireRegistry());
    ASSIGN_OR_RETURN(Found<Miner> miner, registry->GetMiner(ctx, miner_id));
    if (!miner.found) return core::Fail(Errorf("miner %d not found", {Dec(miner_id)}));
    receipts[miner_id] = a.CommittedReceipts;
    addresses[miner_id] = miner.value.Address;
  }
  std::optional<UploadSession> session;
  if (in.HasSession) {
    ASSIGN_OR_RETURN(Found<UploadSession> s, GetUploadSession(k_, ctx, in.SessionID));
    const uint8_t st = s.value.Status;
    // A cancelled or expired session can still take its intent's refund, but it must have the same
    // owner and count at least one open intent.
    if (!s.found || s.value.Owner != in.Owner || s.value.OpenIntents == 0 ||
        (st != kSessionStatusActive && st != kSessionStatusCancelled &&
         st != kSessionStatusExpired)) {
      return core::Fail(Wrapf(ErrUploadSessionInvalid(), "session cannot settle intent"));
    }
    session = std::move(s.value);
  }
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k_.requireEconomics());
  // The fee snapshot points into the local session copy, or is null for an intent without a
  // session.
  ASSIGN_OR_RETURN(RefundAndFee split,
                   economics->SettleUnfinalized(ctx, id_hex, in,
                                                session ? &session->FeeSnapshot : nullptr,
                                                /*voluntary=*/true, receipts, addresses));
  const core::BigInt locked = Value(in.LockedFee);
  const core::BigInt refund = Value(split.refund);
  const core::BigInt fee = Value(split.fee);
  // The signs are tested apart from the sum because the sum alone can mislead: with 100 locked,
  // refund 110 and fee -10 add up, yet must be refused. Refund 90 and fee 10 pass; refund 95 and
  // fee 10 do not.
  if (refund < 0 || fee < 0 || refund + fee != locked) {
    return core::Fail(BadTransition("unfinalized settlement does not conserve locked fee"));
  }
  if (refund > 0) {
    if (session) {
      // A session's refund is credited to its remaining fee and not paid to the owner here;
      // without a session the owner is refunded directly.
      session->FeeRemaining = Value(session->FeeRemaining) + refund;
      RETURN_IF_ERROR(SetUploadSession(k_, ctx, in.SessionID, *session));
    } else {
      RETURN_IF_ERROR(economics->RefundUnfinalized(ctx, in.Owner, refund));
    }
  }
  // The locked amount moves entirely into the two totals: 100 locked, split 90 and 10, adds 90 to
  // RefundedFee and 10 to PaidFee. Clearing it keeps the same fee from being settled twice.
  in.LockedFee = core::BigInt(0);
  in.PaidFee = Value(in.PaidFee) + fee;
  in.RefundedFee = Value(in.RefundedFee) + refund;
  return SetIntent(k_, ctx, intent_id, in);
}

core::Status ModerationBridge::forfeitFinalizedForGovernance(chain::Context& ctx,
                                                             const Hash& intent_id,
                                                             const std::string& id_hex,
                                                             Intent& in) const {
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k_.requireEconomics());
  // Loaded before the economics call, which needs them, and deleted only at the end.
  ASSIGN_OR_RETURN(auto tranches, t_.release_tranches(ctx, intent_id));
  ASSIGN_OR_RETURN(RefundAndFee split,
                   economics->TerminateFinalized(ctx, id_hex, in, tranches, 10000));
  const core::BigInt refund = Value(split.refund);
  if (refund < 0 || Value(split.fee) < 0) return core::Fail(ErrLifecycleTransition());
  // Even a refund of 1 fails the deletion, and the caller then drops the branch with whatever the
  // economics call wrote to it.
  if (refund > 0) {
    return core::Fail(Registered(
        1119, Errorf("storage module solvency mismatch: governance delete must forfeit the full "
                     "remainder, got refund %s",
                     {core::ToDecimal(refund)})
                  .Text()));
  }
  in.LockedFee = core::BigInt(0);
  RETURN_IF_ERROR(SetIntent(k_, ctx, intent_id, in));
  // The count comes from the record, so ReleaseTrancheCount must still match the stored tranches.
  return t_.delete_release_state(ctx, intent_id, in.ReleaseTrancheCount);
}

}  // namespace zelk::storage::keeper
