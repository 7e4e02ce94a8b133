/*
 * Miner reads and writes go through the context's store, while the other operations answer from
 * public maps, counters and logs that a test fills beforehand and inspects afterwards. Every
 * registry operation first asks the shared failure switch under its own name, so an injected
 * failure returns before the operation touches the store, a map or a log. SetMiner reads the old
 * record through GetMiner, so a failure set for GetMiner stops SetMiner too.
 */
#include "x/storage/keeper/core/ports/fakes/fake_registry.h"

#include <optional>
#include <utility>

#include "platform/chain/context.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/miner_keys.h"

namespace zelk::storage::keeper::fakes {

namespace {

// Folds the bytes most significant first: 00 00 01 02 gives 258. An empty view gives 0, and of
// more than four bytes only the last four count, so width checks are left to the caller.
uint32_t ReadU32(core::ByteView b) {
  uint32_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

}  // namespace

core::Result<Found<Miner>> FakeRegistry::GetMiner(chain::Context& ctx, uint32_t miner_id) {
  RETURN_IF_ERROR(failures.Check("GetMiner"));
  auto st = ctx.KVStore(store_key_);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> v, st.Get(MinerKey(miner_id)));
  // An absent row is a normal answer, not an error; callers must look at the flag.
  if (!v) return Found<Miner>{};
  ASSIGN_OR_RETURN(Miner m, DecodeMiner(*v));
  // The id stands both in the key and in the record; a disagreement means the row was written
  // under the wrong key.
  if (m.MinerID != miner_id) return core::Fail("miner record is invalid");
  return Found<Miner>{std::move(m), true};
}

core::Status FakeRegistry::SetMiner(chain::Context& ctx, const Miner& miner) {
  RETURN_IF_ERROR(failures.Check("SetMiner"));
  if (miner.MinerID == 0) return core::Fail("miner record is invalid");
  // The old record must be read before anything is written, since it alone shows whether the
  // address would change.
  ASSIGN_OR_RETURN(Found<Miner> stored, GetMiner(ctx, miner.MinerID));
  if (stored.found && stored.value.Address != miner.Address) {
    return core::Fail("miner address cannot change");
  }
  auto st = ctx.KVStore(store_key_);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> owner, st.Get(MinerAddressKey(miner.Address)));
  // A miner stored again meets its own index row and passes. A row that is not 4 bytes wide names
  // no miner and counts as taken.
  if (owner && (owner->size() != 4 || ReadU32(*owner) != miner.MinerID)) {
    return core::Fail("miner address already belongs to another ID");
  }
  // Encoding comes before the first Set, so a record the encoder refuses leaves neither an index
  // row nor a miner row behind.
  ASSIGN_OR_RETURN(core::Bytes value, EncodeMiner(miner));
  RETURN_IF_ERROR(st.Set(MinerAddressKey(miner.Address), KeyBytes({}).U32(miner.MinerID).Bytes()));
  RETURN_IF_ERROR(st.Set(MinerKey(miner.MinerID), value));
  ASSIGN_OR_RETURN(std::optional<core::Bytes> mark, st.Get(MinerHighWaterKey()));
  // The mark only rises here: with 7 stored, writing miner 5 leaves it and writing miner 9 sets it
  // to 9.
  if (!mark || ReadU32(*mark) < miner.MinerID) {
    RETURN_IF_ERROR(st.Set(MinerHighWaterKey(), KeyBytes({}).U32(miner.MinerID).Bytes()));
  }
  return {};
}

core::Status FakeRegistry::RebuildAuditWeight(chain::Context&, const Params&) {
  RETURN_IF_ERROR(failures.Check("RebuildAuditWeight"));
  // Counted after the switch, so a rebuild made to fail does not show in the count.
  ++audit_weight_rebuilds;
  return {};
}

core::Status FakeRegistry::RebuildMinerAggregates(chain::Context&, const Params&) {
  RETURN_IF_ERROR(failures.Check("RebuildMinerAggregates"));
  ++miner_aggregate_rebuilds;
  return {};
}

core::Result<Found<Collection>> FakeRegistry::GetCollection(chain::Context&,
                                                            const Hash& collection_id) {
  RETURN_IF_ERROR(failures.Check("GetCollection"));
  // Looked up with find, because operator[] would add an empty collection to the map the test
  // inspects.
  auto it = collections.find(collection_id);
  if (it == collections.end()) return Found<Collection>{};
  return Found<Collection>{it->second, true};
}

// Only builds the record; it is stored when the caller passes it to SetMiner, which refuses id 0.
// The stake is set to an explicit zero.
Miner NewActiveMiner(uint32_t miner_id, const Address& address, uint64_t capacity_bytes) {
  Miner m;
  m.SchemaVersion = 2;
  m.MinerID = miner_id;
  m.Address = address;
  m.Status = kMinerStatusActive;
  m.ActiveNextSeq = 1;
  m.CapacityBytes = capacity_bytes;
  m.Stake = core::BigInt(0);
  return m;
}

core::Result<uint64_t> FakeRegistry::RevokeOwnerEnvelopes(chain::Context&, const Hash& intent_id,
                                                         const Address& old_owner) {
  RETURN_IF_ERROR(failures.Check("RevokeOwnerEnvelopes"));
  revocations.emplace_back(intent_id, old_owner);
  // The count is handed over once: with 3 set, the first call gives 3 and the next 0. An id the
  // test never set gives 0 and gains a zero entry in the map.
  return std::exchange(owner_envelopes[intent_id], 0);
}

core::Result<uint64_t> FakeRegistry::DropRecordsForIntent(chain::Context&, const Hash& intent_id) {
  RETURN_IF_ERROR(failures.Check("DropRecordsForIntent"));
  record_drops.push_back(intent_id);
  return std::exchange(intent_records[intent_id], 0);
}

core::Result<uint32_t> FakeRegistry::SweepMinerRedemptions(chain::Context&, int64_t now,
                                                          int32_t limit) {
  RETURN_IF_ERROR(failures.Check("SweepMinerRedemptions"));
  redemption_sweeps.emplace_back(now, limit);
  // Unlike the counts above, this answer is not used up: each sweep gives the same number until
  // the test changes it, and `limit` is logged but does not cap it.
  return redeemed_miners;
}

}  // namespace zelk::storage::keeper::fakes
