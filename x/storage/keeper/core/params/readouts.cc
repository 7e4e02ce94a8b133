/*
 * Gathers figures for outside callers from the stored parameters and the economics adapter,
 * writing nothing itself and passing the first error on unchanged.
 */
#include "x/storage/keeper/core/params/readouts.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/params/params_store.h"

namespace zelk::storage::keeper {

namespace {

Amount ToAmount(const proto::BigIntField& field) {
  // An unset field stays unset instead of turning into zero, so a caller can tell the two apart.
  if (!field.has_value()) return std::nullopt;
  return *field;
}

}  // namespace

core::Result<ProtocolParamsView> ProtocolParams(const Keeper& k, chain::Context& ctx) {
  // Read first, so a parameter error wins over a missing adapter.
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(Amount remaining, economics->StoragePoolRemaining(ctx));
  return ProtocolParamsView{ToAmount(p.ProofReward), ToAmount(p.MinMinerStake), p.EpochChallenges,
                            std::move(remaining)};
}

core::Result<IntentQuote> QuoteStorageIntent(const Keeper& k, chain::Context& ctx,
                                             int64_t file_size, int64_t duration_seconds) {
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  return economics->Quote(ctx, file_size, duration_seconds);
}

}  // namespace zelk::storage::keeper
