// A miner registry for tests that keeps its miners where the real one does, in the module
// store (0x84 records, 0x85 address index, the 0x8A high-water mark), so that writes follow
// the context's branches and scans of the 0x84 rows see them. Collections are held in memory.
// The aggregate rebuilds are counted, not computed. Operations that can be made to fail by
// name: "GetMiner", "SetMiner", "RebuildAuditWeight", "RebuildMinerAggregates",
// "GetCollection", "RevokeOwnerEnvelopes", "DropRecordsForIntent".
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "platform/chain/fakes/failure_switch.h"
#include "platform/chain/store/store_key.h"
#include "x/storage/keeper/core/ports/registry_keeper.h"

namespace zelk::storage::keeper::fakes {

class FakeRegistry final : public RegistryKeeper {
 public:
  explicit FakeRegistry(chain::StoreKey store_key) : store_key_(std::move(store_key)) {}

  core::Result<Found<Miner>> GetMiner(chain::Context& ctx, uint32_t miner_id) override;
  core::Status SetMiner(chain::Context& ctx, const Miner& miner) override;
  core::Status RebuildAuditWeight(chain::Context& ctx, const Params& params) override;
  core::Status RebuildMinerAggregates(chain::Context& ctx, const Params& params) override;
  core::Result<Found<Collection>> GetCollection(chain::Context& ctx,
                                                const Hash& collection_id) override;
  core::Result<uint64_t> RevokeOwnerEnvelopes(chain::Context& ctx, const Hash& intent_id,
                                              const Address& old_owner) override;
  core::Result<uint64_t> DropRecordsForIntent(chain::Context& ctx,
                                              const Hash& intent_id) override;
  // Answers `redeemed_miners` and logs the call's `now` and limit.
  core::Result<uint32_t> SweepMinerRedemptions(chain::Context& ctx, int64_t now,
                                               int32_t limit) override;

  std::map<Hash, Collection> collections;
  // What an intent transfer finds to take away, by intent id: the envelopes its owner issued
  // for himself, and its collection records. A call gives the count and sets it to 0; each call
  // is logged with the owner it named (zero for DropRecordsForIntent).
  std::map<Hash, uint64_t> owner_envelopes;
  std::map<Hash, uint64_t> intent_records;
  std::vector<std::pair<Hash, Address>> revocations;
  std::vector<Hash> record_drops;
  int audit_weight_rebuilds = 0;
  int miner_aggregate_rebuilds = 0;
  uint32_t redeemed_miners = 0;
  std::vector<std::pair<int64_t, int32_t>> redemption_sweeps;
  chain::fakes::FailureSwitch failures;

 private:
  chain::StoreKey store_key_;
};

// A newly registered miner as the registry writes one: schema 2, status active, next active
// sequence 1, the given capacity.
Miner NewActiveMiner(uint32_t miner_id, const Address& address, uint64_t capacity_bytes);

}  // namespace zelk::storage::keeper::fakes
