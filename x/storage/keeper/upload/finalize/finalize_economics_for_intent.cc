/*
 * Works out how a locked fee is divided when an intent becomes a deal. DealFinalizeEconomics picks
 * the terms through DealFinalizeTerms, then passes them to FinalizeEconomicsForIntent, which reads
 * no store and depends on its arguments alone.
 */
#include "x/storage/keeper/upload/finalize/finalize_economics_for_intent.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/upload/finalize/finalization_errors.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

// Multiplies before dividing, so that precision is lost only once: 500 bps of 99 is 49500 / 10000,
// which gives 4.
core::BigInt bpsOf(const Amount& amount, uint32_t bps) {
  if (bps == 0 || !amount || *amount <= 0) return core::BigInt(0);
  return *amount * core::BigInt(bps) / core::BigInt(10'000);
}

core::Result<FinalizeEconomics> FinalizeEconomicsForIntent(
    uint32_t foundation_share_bps, uint32_t validator_share_bps, uint32_t retrieval_share_bps,
    int64_t release_epoch_seconds, int64_t permanent_window_seconds, const Intent& intent) {
  auto invalid = [](std::string_view detail) {
    return core::Fail(Wrapf(ErrFinalizeEconomicsInvalid(), detail));
  };
  // Summed in 64 bits, since three large 32-bit shares could wrap round to a small total and pass
  // the test.
  if (uint64_t{foundation_share_bps} + validator_share_bps + retrieval_share_bps > 10'000) {
    return invalid("beneficiary shares exceed 10000 bps");
  }
  if (release_epoch_seconds <= 0) return invalid("release epoch must be positive");
  if (permanent_window_seconds <= 0) return invalid("permanent window must be positive");
  // An unset fee counts as 0 and gives a zero pool and reserve, not an error.
  const core::BigInt locked = intent.LockedFee.value_or(core::BigInt(0));
  if (locked < 0) return invalid("locked fee is negative");
  core::BigInt reserve(0);
  const uint16_t reserve_bps = intent.Policy.PermanentReserveBPS;
  if (intent.Policy.DurationSeconds == 0 && reserve_bps != 0) {
    // The fee is taken to include the reserve on top of the net amount, hence the divisor 10000 +
    // bps: 1100 locked at 1000 bps gives 1100 x 1000 / 11000 = 100, which is 10% of the remaining
    // 1000.
    reserve = locked * core::BigInt(reserve_bps) / core::BigInt(10'000 + uint32_t{reserve_bps});
  }
  const core::BigInt net = locked - reserve;
  core::BigInt pool = net;
  for (uint32_t bps : {foundation_share_bps, validator_share_bps, retrieval_share_bps}) {
    // Each share is taken from the same net, not from what the previous one left: with net 1000
    // and shares of 500, 300 and 200 bps, 50, 30 and 20 go off and the pool is 900.
    pool -= bpsOf(net, bps);
  }
  if (pool < 0) return invalid("miner pool is negative");
  FinalizeEconomics e;
  e.MinerPool = pool;
  e.PermanentReserve = reserve;
  e.FoundationShareBps = foundation_share_bps;
  e.ValidatorShareBps = validator_share_bps;
  e.RetrievalShareBps = retrieval_share_bps;
  e.ReleaseEpochSeconds = release_epoch_seconds;
  e.PermanentWindowSeconds = permanent_window_seconds;
  return e;
}

core::Result<FinalizePolicyTerms> DealFinalizeTerms(const Keeper& k, chain::Context& ctx,
                                                    const Intent& intent) {
  // Required even when the terms come from a session, so a session-backed intent fails as well
  // without the adapter.
  ASSIGN_OR_RETURN(EconomicsKeeper * econ, k.requireEconomics());
  if (!intent.HasSession) return econ->FinalizePolicy(ctx);
  ASSIGN_OR_RETURN(Found<UploadSession> got, GetUploadSession(k, ctx, intent.SessionID));
  // A missing session does not fall back to the current policy, which could differ from the terms
  // frozen for the intent.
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
