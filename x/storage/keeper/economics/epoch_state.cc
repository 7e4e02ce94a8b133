/*
 * Reads the single epoch state record from the store: a missing row is a success with found false,
 * while a row that does not decode is an error prefixed "epoch state".
 */
#include "x/storage/keeper/economics/epoch_state.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/keys/economics_keys.h"

namespace zelk::storage::keeper {

core::Result<Found<EpochState>> GetEpochState(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(EpochStateKey()));
  if (!raw) return Found<EpochState>{};
  auto decoded = DecodeEpochState(*raw);
  if (!decoded) return core::Fail(core::Error::Wrap("epoch state", decoded.error()));
  return Found<EpochState>{std::move(*decoded), true};
}

}  // namespace zelk::storage::keeper
