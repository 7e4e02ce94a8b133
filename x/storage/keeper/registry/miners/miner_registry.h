// The registry port (ports/registry_keeper.h) served by the store: the same miner records,
// index, aggregates and collections that the registry's own operations keep.
//
// A MinerRegistry holds a copy of the keeper it serves, taken with the registry pointed at
// itself, so an operation that reaches the registry through the port lands here again.
#pragma once

#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/registry_keeper.h"

namespace zelk::storage::keeper {

class MinerRegistry final : public RegistryKeeper {
 public:
  explicit MinerRegistry(const Keeper& keeper) : k_(keeper.WithRegistry(this)) {}
  MinerRegistry(const MinerRegistry&) = delete;
  MinerRegistry& operator=(const MinerRegistry&) = delete;

  core::Result<Found<Miner>> GetMiner(chain::Context& ctx, uint32_t miner_id) override;
  core::Status SetMiner(chain::Context& ctx, const Miner& miner) override;
  core::Status RebuildAuditWeight(chain::Context& ctx, const Params& params) override;
  core::Status RebuildMinerAggregates(chain::Context& ctx, const Params& params) override;
  // The redemption sweep of miner_exit.h; its error ends the sweep and is given instead of the
  // count reached.
  core::Result<uint32_t> SweepMinerRedemptions(chain::Context& ctx, int64_t now,
                                               int32_t limit) override;
  // The collection under 0x97 0x01 + id; an absent or empty value gives found false.
  core::Result<Found<Collection>> GetCollection(chain::Context& ctx,
                                                const Hash& collection_id) override;

  // The owner's own envelopes of the intent revoked (envelopes/envelope_store.h).
  core::Result<uint64_t> RevokeOwnerEnvelopes(chain::Context& ctx, const Hash& intent_id,
                                              const Address& old_owner) override;
  // The intent's records dropped (collections/collection_store.h); an error is given instead
  // of the number dropped so far.
  core::Result<uint64_t> DropRecordsForIntent(chain::Context& ctx, const Hash& intent_id) override;

  // The keeper this registry serves, with the registry set to this one.
  const Keeper& keeper() const { return k_; }

 private:
  Keeper k_;
};

}  // namespace zelk::storage::keeper
