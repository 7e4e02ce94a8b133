/*
 * Keeps miner records in the key-value store, with an index from address to miner id beside them.
 * A lookup by address reads the index for the id and then goes through the lookup by id, while a
 * write checks both rows before it changes either. The same write keeps the aggregates, the
 * high-water mark and the optional miner count in step, and the offset shortcut relies on the last
 * two. Walks read the record rows in key order, which is id order because the id is stored
 * big-endian.
 */
#include "x/storage/keeper/registry/miners/miner_store.h"

#include <optional>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/counters.h"
#include "x/storage/keeper/registry/miners/miner_aggregates.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"

namespace zelk::storage::keeper {

namespace {

// Folds the bytes big-endian, so 00 00 01 02 gives 258. Callers check for a width of 4 first,
// since a longer value would shift its leading bytes out unnoticed.
uint32_t MinerIdValue(core::ByteView b) {
  uint32_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

}  // namespace

core::Result<Found<Miner>> GetMiner(const Keeper& k, chain::Context& ctx, uint32_t miner_id) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, k.store(ctx).Get(MinerKey(miner_id)));
  if (!value) return Found<Miner>{};
  ASSIGN_OR_RETURN(Miner m, DecodeMiner(*value));
  // Callers write back under the record's own MinerID, so a record with another id would send the
  // next write to the wrong row.
  if (m.MinerID != miner_id) return core::Fail(ErrMinerRecordInvalid());
  return Found<Miner>{std::move(m), true};
}

core::Result<Found<Miner>> GetMinerByAddress(const Keeper& k, chain::Context& ctx,
                                             const Address& address) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value,
                   k.store(ctx).Get(MinerAddressKey(address)));
  if (!value) return Found<Miner>{};
  if (value->size() != 4) return core::Fail(ErrMinerRecordInvalid());
  return GetMiner(k, ctx, MinerIdValue(*value));
}

core::Status SetMiner(const Keeper& k, chain::Context& ctx, const Miner& miner) {
  if (miner.MinerID == 0) return core::Fail(ErrMinerRecordInvalid());
  // Parameters and high-water mark are read before any write, so a failing reader refuses the call
  // with the store untouched.
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  ASSIGN_OR_RETURN(uint32_t high_water, minerHighWater(k, ctx));
  chain::GasKVStore st = k.store(ctx);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> stored, st.Get(MinerKey(miner.MinerID)));
  // Stays a zero record for a new miner; existed goes along with it so the aggregate helpers can
  // tell the two cases apart.
  Miner old_miner;
  const bool existed = stored.has_value();
  if (existed) {
    ASSIGN_OR_RETURN(old_miner, DecodeMiner(*stored));
    if (old_miner.MinerID != miner.MinerID) return core::Fail(ErrMinerRecordInvalid());
    // No index row is deleted here, so a changed address would leave the old one still pointing at
    // this id.
    if (old_miner.Address != miner.Address) return core::Fail(ErrMinerAddressImmutable());
  }
  const core::Bytes address_key = MinerAddressKey(miner.Address);
  ASSIGN_OR_RETURN(std::optional<core::Bytes> owner, st.Get(address_key));
  // A missing entry or one holding this same id passes: with 5 stored, miner 5 may be rewritten
  // and miner 6 is refused. An entry of another width counts as taken.
  if (owner && (owner->size() != 4 || MinerIdValue(*owner) != miner.MinerID)) {
    return core::Fail(ErrMinerAddressTaken());
  }
  ASSIGN_OR_RETURN(core::Bytes value, EncodeMiner(miner));
  RETURN_IF_ERROR(patchAuditWeightForMiner(k, ctx, existed, params, old_miner, miner));
  RETURN_IF_ERROR(st.Set(address_key, KeyBytes({}).U32(miner.MinerID).Bytes()));
  RETURN_IF_ERROR(st.Set(MinerKey(miner.MinerID), value));
  RETURN_IF_ERROR(adjustMinerAggregates(k, ctx, existed, params, old_miner, miner));
  // The mark only rises: with a mark of 7, writing id 3 leaves it at 7 and writing id 8 makes it
  // 8.
  if (high_water < miner.MinerID) RETURN_IF_ERROR(setMinerHighWater(k, ctx, miner.MinerID));
  if (!existed) {
    // An absent count stays absent instead of starting at 1, which would leave out the miners
    // already stored.
    ASSIGN_OR_RETURN(std::optional<uint32_t> count, minerCount(k, ctx));
    if (count) RETURN_IF_ERROR(setMinerCount(k, ctx, *count + 1));
  }
  return {};
}

core::Status IterateMiners(const Keeper& k, chain::Context& ctx,
                           const std::function<bool(const Miner&)>& visit) {
  return IterateMinersFrom(k, ctx, 0, visit);
}

core::Status IterateMinersFrom(const Keeper& k, chain::Context& ctx, uint32_t first_id,
                               const std::function<bool(const Miner&)>& visit) {
  const core::Bytes start = first_id == 0 ? MinerPrefix() : MinerKey(first_id);
  // One byte past the record prefix, so the walk ends before the address index rows.
  const core::Bytes end{static_cast<uint8_t>(prefix::kMiner + 1)};
  ASSIGN_OR_RETURN(auto it, k.store(ctx).Iterate(chain::KeyRange{start, core::ByteView(end)},
                                                 chain::Direction::kAscending));
  for (; it->Valid(); it->Next()) {
    auto m = DecodeMiner(it->Value());
    if (!m) continue;
    if (visit(*m)) break;
  }
  return it->Close();
}

core::Result<std::optional<uint64_t>> MinerIdAtOffset(const Keeper& k, chain::Context& ctx,
                                                      uint32_t offset) {
  ASSIGN_OR_RETURN(std::optional<uint32_t> count, minerCount(k, ctx));
  if (!count) return std::optional<uint64_t>();
  ASSIGN_OR_RETURN(uint32_t high_water, minerHighWater(k, ctx));
  // A count below the mark means some id has no record, so an offset no longer gives the id.
  if (*count != high_water) return std::optional<uint64_t>();
  // Widened before the addition, so offset 4294967295 gives 4294967296 and does not wrap to 0.
  return std::optional<uint64_t>(uint64_t{offset} + 1);
}

}  // namespace zelk::storage::keeper
