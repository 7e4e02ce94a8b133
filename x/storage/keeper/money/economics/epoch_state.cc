/*
 * Reads and writes the single epoch state record, and creates the first one on demand.
 */
#include "x/storage/keeper/money/economics/epoch_state.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/types/records/epoch_id.h"

namespace zelk::storage::keeper {

core::Result<Found<EpochState>> GetEpochState(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(EpochStateKey()));
  // A missing record is a normal answer, not an error. An empty stored value still goes to the
  // decoder, unlike in the epoch budget.
  if (!raw) return Found<EpochState>{};
  auto decoded = DecodeEpochState(*raw);
  if (!decoded) return core::Fail(core::Error::Wrap("epoch state", decoded.error()));
  return Found<EpochState>{std::move(*decoded), true};
}

core::Status SetEpochState(const Keeper& k, chain::Context& ctx, const EpochState& s) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeEpochState(s));
  auto store = k.store(ctx);
  return store.Set(EpochStateKey(), value);
}

core::Result<EpochState> EnsureEpochState(const Keeper& k, chain::Context& ctx, int64_t now) {
  ASSIGN_OR_RETURN(Found<EpochState> got, GetEpochState(k, ctx));
  // Once a record exists `now` is ignored, so repeated calls neither move the opening time nor
  // write again.
  if (got.found) return got.value;
  EpochState first{2, EpochIDText(1), 1, now};
  RETURN_IF_ERROR(SetEpochState(k, ctx, first));
  return first;
}

}  // namespace zelk::storage::keeper
