/*
 * Works out finalisation economics in two steps: DealFinalizeTerms chooses where the shares and
 * windows come from, and DealFinalizeEconomics feeds them with the intent into
 * FinalizeEconomicsForIntent.
 */
#include "x/storage/keeper/finalization/deal_economics.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/finalization/finalization_errors.h"
#include "x/storage/keeper/finalization/finalize_economics_for_intent.h"
#include "x/storage/keeper/sessions/session_store.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

core::Result<FinalizePolicyTerms> DealFinalizeTerms(const Keeper& k, chain::Context& ctx,
                                                    const Intent& intent) {
  // Required before the branch, so a session-backed intent fails without the adapter too, although
  // its terms come from the session alone.
  ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
  if (!intent.HasSession) return econ->FinalizePolicy(ctx);
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, intent.SessionID));
  // There is no fallback to the current policy, since that could replace the terms frozen for the
  // session with different ones.
  if (!got.found || got.value.Owner != intent.Owner) {
    return core::Fail(Wrapf(ErrFinalizeEconomicsInvalid(), "frozen session policy is unavailable"));
  }
  const FeeSnapshot& f = got.value.FeeSnapshot;
  // The values are matched by position, so their order must follow the fields of
  // FinalizePolicyTerms.
  return FinalizePolicyTerms{f.FoundationShareBps, f.ValidatorShareBps, f.RetrievalShareBps,
                             f.ReleaseEpochSeconds, f.PermanentWindowSeconds};
}

core::Result<FinalizeEconomics> DealFinalizeEconomics(const Keeper& k, chain::Context& ctx,
                                                      const Intent& intent) {
  ASSIGN_OR_RETURN(FinalizePolicyTerms t, DealFinalizeTerms(k, ctx, intent));
  return FinalizeEconomicsForIntent(t.foundation_share_bps, t.validator_share_bps,
                                    t.retrieval_share_bps, t.release_epoch_seconds,
                                    t.permanent_window_seconds, intent);
}

}  // namespace zelk::storage::keeper
