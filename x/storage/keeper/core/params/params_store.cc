/*
 * Reads and writes the single parameter row, normalising it in both directions, and has the
 * registry recompute what depends on the parameters whenever they are set.
 */
#include "x/storage/keeper/core/params/params_store.h"

#include <optional>

#include "platform/core/status_macros.h"
#include "platform/proto/message.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/params/params_normalize.h"
#include "x/storage/types/params/params_validate.h"

namespace zelk::storage::keeper {

core::Result<Params> GetParams(const Keeper& k, chain::Context& ctx) {
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> stored, st.Get(ParamsKey()));
  // The defaults are returned but not stored, so the row stays absent until the first SetParams.
  if (!stored) return DefaultParams();
  Params p;
  RETURN_IF_ERROR(proto::UnmarshalFresh(p, *stored));
  Normalize(p);
  return p;
}

core::Status SetParams(const Keeper& k, chain::Context& ctx, Params params) {
  Normalize(params);
  RETURN_IF_ERROR(Validate(params));
  ASSIGN_OR_RETURN(core::Bytes encoded, params.Marshal());
  // Taken before the write, so a keeper without a registry fails with the old set in place.
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  RETURN_IF_ERROR(registry->RebuildAuditWeight(ctx, params));
  {
    auto st = k.store(ctx);
    RETURN_IF_ERROR(st.Set(ParamsKey(), encoded));
  }
  return registry->RebuildMinerAggregates(ctx, params);
}

}  // namespace zelk::storage::keeper
