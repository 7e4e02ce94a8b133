/*
 * Adapts the registry port to the free functions that do the work, passing each the stored keeper
 * k_. Most methods forward directly; the sweep and the record drop turn a count-with-status pair
 * into a single result, and GetCollection reads the store itself. No state is kept here besides
 * k_, so the records live in the store reached through the context.
 */
#include "x/storage/keeper/registry/miners/miner_registry.h"

#include <optional>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/collection_keys.h"
#include "x/storage/keeper/registry/collections/collection_store.h"
#include "x/storage/keeper/registry/envelopes/envelope_store.h"
#include "x/storage/keeper/registry/miners/miner_aggregates.h"
#include "x/storage/keeper/registry/miners/miner_exit.h"
#include "x/storage/keeper/registry/miners/miner_store.h"

namespace zelk::storage::keeper {

core::Result<Found<Miner>> MinerRegistry::GetMiner(chain::Context& ctx, uint32_t miner_id) {
  // The keeper:: qualifier is required: inside the class the plain name finds this member, which
  // hides the free function.
  return keeper::GetMiner(k_, ctx, miner_id);
}

core::Status MinerRegistry::SetMiner(chain::Context& ctx, const Miner& miner) {
  return keeper::SetMiner(k_, ctx, miner);
}

core::Status MinerRegistry::RebuildAuditWeight(chain::Context& ctx, const Params& params) {
  return rebuildAuditWeight(k_, ctx, params);
}

core::Status MinerRegistry::RebuildMinerAggregates(chain::Context& ctx, const Params& params) {
  return keeper::RebuildMinerAggregates(k_, ctx, params);
}

core::Result<Found<Collection>> MinerRegistry::GetCollection(chain::Context& ctx,
                                                             const Hash& collection_id) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value,
                   k_.store(ctx).Get(CollectionKey(collection_id)));
  if (!value || value->empty()) return Found<Collection>{};
  // A value that is present but does not decode is returned as an error, not as found false.
  ASSIGN_OR_RETURN(Collection c, DecodeCollection(*value));
  return Found<Collection>{std::move(c), true};
}

core::Result<uint32_t> MinerRegistry::SweepMinerRedemptions(chain::Context& ctx, int64_t now,
                                                            int32_t limit) {
  RedemptionSweep sweep = keeper::SweepMinerRedemptions(k_, ctx, now, limit);
  // Miners paid before the error are not reported to the caller. The cast below is lossless, as
  // the count starts at 0 and only grows.
  RETURN_IF_ERROR(sweep.status);
  return static_cast<uint32_t>(sweep.redeemed);
}

core::Result<uint64_t> MinerRegistry::RevokeOwnerEnvelopes(chain::Context& ctx,
                                                           const Hash& intent_id,
                                                           const Address& old_owner) {
  return revokeOwnerEnvelopes(k_, ctx, intent_id, old_owner);
}

core::Result<uint64_t> MinerRegistry::DropRecordsForIntent(chain::Context& ctx,
                                                           const Hash& intent_id) {
  DroppedRecords dropped = keeper::DropRecordsForIntent(k_, ctx, intent_id);
  // The partial count is given up here in the same way as in the sweep above.
  RETURN_IF_ERROR(dropped.status);
  return dropped.dropped;
}

}  // namespace zelk::storage::keeper
