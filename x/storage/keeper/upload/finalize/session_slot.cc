/*
 * Lowers a session's count of open intents by one and closes the session when nothing is open or
 * expected any more. The checks come before the first write, and the lowered count is stored
 * before the closing.
 */
#include "x/storage/keeper/upload/finalize/session_slot.h"

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/upload/sessions/session_errors.h"
#include "x/storage/keeper/upload/sessions/session_messages.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// An absent amount is written as text in the event, since dereferencing it would be undefined.
std::string AmountOrNil(const Amount& a) { return a ? a->str() : "<nil>"; }

}  // namespace

core::Status settleSessionIntent(const Keeper& k, chain::Context& ctx, int64_t now,
                                 const Hash& intent_id, const Intent& intent) {
  if (!intent.HasSession) return {};
  // Required before anything changes, even if the session then stays open and no refund is made.
  RETURN_IF_ERROR(k.requireEconomics());
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, intent.SessionID));
  if (!got.found) {
    return core::Fail(Wrapf(ErrUploadSessionNotFound(), "%x", {core::HexEncode(intent.SessionID)}));
  }
  UploadSession s = std::move(got.value);
  if (s.Owner != intent.Owner) {
    return core::Fail(Wrapf(ErrUploadSessionInvalid(), "session owner does not match intent"));
  }
  // The count is lowered next and must not go below zero.
  if (s.OpenIntents == 0) {
    return core::Fail(
        Wrapf(ErrUploadSessionInvalid(), "finalized intent has no open session slot"));
  }
  --s.OpenIntents;
  // The closing receives only the session id, so the new count has to be in the store by then.
  RETURN_IF_ERROR(SetUploadSession(k, ctx, intent.SessionID, s));
  // With 3 of 5 planned intents made, a session that is neither cancelled nor expired stays open
  // even at zero open intents; at 5 of 5 it closes.
  const bool more_expected = s.IntentCount < s.PlannedIntents &&
                             s.Status != kSessionStatusCancelled &&
                             s.Status != kSessionStatusExpired;
  if (s.OpenIntents > 0 || more_expected) return {};
  ASSIGN_OR_RETURN(UploadSession closed,
                   CloseUploadSessionWithRefunds(k, ctx, intent.SessionID, now));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_upload_session_closed", {}}
                              .Add("session_id", core::HexEncode(intent.SessionID))
                              .Add("intent_id", core::HexEncode(intent_id))
                              .Add("refunded_fee", AmountOrNil(closed.RefundedFee))
                              .Add("refunded_gas", AmountOrNil(closed.RefundedGas)));
  return {};
}

}  // namespace zelk::storage::keeper
