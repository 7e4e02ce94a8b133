/*
 * Does two separate jobs for finalisation and the lifecycle code. FinalizeEconomicsForIntent is
 * pure arithmetic that splits a locked fee into a reserve, three shares and the miner pool, using
 * bpsOf for each share. settleSessionIntent changes the store: it frees the intent's slot in its
 * session and closes the session when nothing more is expected of it.
 */
#include "x/storage/keeper/lifecycle/finalization_seam.h"

#include "platform/chain/event_manager.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/base/keeper_errors.h"
#include "x/storage/keeper/sessions/session_errors.h"
#include "x/storage/keeper/sessions/session_messages.h"
#include "x/storage/keeper/sessions/session_store.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// Keeps an unset refund distinguishable from a refund of zero in the event.
std::string AmountOrNil(const Amount& a) { return a ? core::ToDecimal(*a) : "<nil>"; }

}  // namespace

const core::Error& ErrFinalizeEconomicsInvalid() {
  static const core::Error kErr = core::Error::New("finalize economics are invalid");
  return kErr;
}

core::BigInt bpsOf(const Amount& amount, uint32_t bps) {
  if (bps == 0 || !amount || *amount <= 0) return 0;
  // Multiplying before dividing keeps the precision: 999 at 250 bps is 249750 / 10000 = 24, where
  // dividing first would give 0.
  return *amount * bps / 10000;
}

core::Result<FinalizeEconomics> FinalizeEconomicsForIntent(
    uint32_t foundation_bps, uint32_t validator_bps, uint32_t retrieval_bps,
    int64_t release_epoch_seconds, int64_t permanent_window_seconds, const Intent& intent) {
  auto invalid = [](std::string_view detail) {
    return core::Fail(Wrapf(ErrFinalizeEconomicsInvalid(), detail));
  };
  // The sum is taken in 64 bits because three 32-bit values could wrap round to a small number and
  // pass the check.
  if (uint64_t{foundation_bps} + validator_bps + retrieval_bps > 10000) {
    return invalid("beneficiary shares exceed 10000 bps");
  }
  if (release_epoch_seconds <= 0) return invalid("release epoch must be positive");
  if (permanent_window_seconds <= 0) return invalid("permanent window must be positive");
  const core::BigInt locked = intent.LockedFee.value_or(core::BigInt(0));
  if (locked < 0) return invalid("locked fee is negative");
  core::BigInt reserve = 0;
  const uint32_t reserve_bps = intent.Policy.PermanentReserveBPS;
  // A duration of 0 marks a permanent deal; a deal with a set duration keeps no reserve, whatever
  // its rate.
  if (intent.Policy.DurationSeconds == 0 && reserve_bps != 0) {
    // The rate applies to the net fee, not the locked one. With 11000 locked at 1000 bps the
    // reserve is 11000 x 1000 / 11000 = 1000, which is 10% of the remaining 10000.
    reserve = locked * reserve_bps / (10000 + reserve_bps);
  }
  const Amount net = locked - reserve;
  // A net of 999 with shares of 1000, 500 and 250 bps loses 99, 49 and 24, leaving 827 in the
  // pool.
  const core::BigInt pool =
      *net - bpsOf(net, foundation_bps) - bpsOf(net, validator_bps) - bpsOf(net, retrieval_bps);
  if (pool < 0) return invalid("miner pool is negative");
  FinalizeEconomics e;
  e.MinerPool = pool;
  e.PermanentReserve = reserve;
  e.FoundationShareBps = foundation_bps;
  e.ValidatorShareBps = validator_bps;
  e.RetrievalShareBps = retrieval_bps;
  e.ReleaseEpochSeconds = release_epoch_seconds;
  e.PermanentWindowSeconds = permanent_window_seconds;
  return e;
}

core::Status settleSessionIntent(const Keeper& k, chain::Context& ctx, int64_t now,
                                 const Hash& intent_id, const Intent& intent) {
  if (!intent.HasSession) return {};
  RETURN_IF_ERROR(k.requireEconomics());
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, intent.SessionID));
  if (!got.found) {
    return core::Fail(Wrapf(ErrUploadSessionNotFound(), "%x", {core::HexEncode(intent.SessionID)}));
  }
  UploadSession s = std::move(got.value);
  if (s.Owner != intent.Owner) {
    return core::Fail(Wrapf(ErrUploadSessionInvalid(), "session owner does not match intent"));
  }
  // Checked before the decrement, which would otherwise take the count below zero.
  if (s.OpenIntents == 0) {
    return core::Fail(
        Wrapf(ErrUploadSessionInvalid(), "finalized intent has no open session slot"));
  }
  --s.OpenIntents;
  // The lowered count must be stored before closing, because the closing call gets the session id
  // and not this copy.
  RETURN_IF_ERROR(SetUploadSession(k, ctx, intent.SessionID, s));
  // A session with 3 of 5 planned intents stays open even when no slot is in use. Once it is
  // cancelled or expired no more are awaited, so returning the last slot closes it.
  const bool more_may_come = s.IntentCount < s.PlannedIntents &&
                             s.Status != kSessionStatusCancelled &&
                             s.Status != kSessionStatusExpired;
  if (s.OpenIntents > 0 || more_may_come) return {};
  ASSIGN_OR_RETURN(UploadSession closed,
                   CloseUploadSessionWithRefunds(k, ctx, intent.SessionID, now));
  // The refund amounts come from the record the closing returned, as the local copy predates it.
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_upload_session_closed", {}}
                              .Add("session_id", core::HexEncode(intent.SessionID))
                              .Add("intent_id", core::HexEncode(intent_id))
                              .Add("refunded_fee", AmountOrNil(closed.RefundedFee))
                              .Add("refunded_gas", AmountOrNil(closed.RefundedGas)));
  return {};
}

}  // namespace zelk::storage::keeper
