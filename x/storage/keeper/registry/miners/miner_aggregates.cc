/*
 * Keeps two running totals in the store, the network's miner weight and the audit weight. A change
 * to a miner swaps its old weight for its new one, and a rebuild sums the registry afresh. The
 * network total is lenient, clamping at zero and at the 64-bit maximum, while the audit weight
 * turns underflow, overflow, a wrong width or a gap in the miner ids into an error. Adjusting an
 * absent total does nothing, so a total has to be written, as a rebuild does, before adjustments
 * take effect.
 */
#include "x/storage/keeper/registry/miners/miner_aggregates.h"

#include <limits>
#include <optional>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/state/counters.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/miner_weights.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// Reads big-endian: 01 00 gives 256. Input longer than 8 bytes would lose its high bytes, so
// callers check the width first.
uint64_t U64Value(core::ByteView b) {
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

// Compares against the room left, because a + b itself would wrap before it could be tested.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }

}  // namespace

// A value of the wrong width reads as absent, not as an error.
core::Result<AggregateValue> aggregate(const Keeper& k, chain::Context& ctx, core::ByteView key) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> v, k.store(ctx).Get(key));
  if (!v || v->size() != 8) return AggregateValue{};
  return AggregateValue{U64Value(*v), true};
}

core::Status setAggregate(const Keeper& k, chain::Context& ctx, core::ByteView key,
                          uint64_t value) {
  return k.store(ctx).Set(key, KeyBytes({}).U64(value).Bytes());
}

core::Status adjustAggregate(const Keeper& k, chain::Context& ctx, core::ByteView key,
                             uint64_t remove, uint64_t add) {
  ASSIGN_OR_RETURN(AggregateValue current, aggregate(k, ctx, key));
  // Writing here would store one miner's weight as if it were the whole total.
  if (!current.present) return {};
  // The removal clamps before the addition: with 100 stored, remove 130 and add 50 gives 50, not
  // 20.
  const uint64_t rest = current.value <= remove ? 0 : current.value - remove;
  return setAggregate(k, ctx, key, SaturatingAdd(rest, add));
}

// For a new miner old_miner is ignored. Both weights use the same p, so a total built under other
// parameters needs a rebuild.
core::Status adjustMinerAggregates(const Keeper& k, chain::Context& ctx, bool existed,
                                   const Params& p, const Miner& old_miner,
                                   const Miner& new_miner) {
  return adjustAggregate(k, ctx, NetworkStoredBytesKey(),
                         existed ? networkMinerWeight(old_miner, p) : 0,
                         networkMinerWeight(new_miner, p));
}

core::Status RebuildMinerAggregates(const Keeper& k, chain::Context& ctx, const Params& p) {
  uint64_t total = 0;
  RETURN_IF_ERROR(IterateMiners(k, ctx, [&](const Miner& m) {
    total = SaturatingAdd(total, networkMinerWeight(m, p));
    return false;
  }));
  // Also written when there are no miners, which makes the total present with value 0.
  return setAggregate(k, ctx, NetworkStoredBytesKey(), total);
}

core::Result<AggregateValue> auditWeight(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> v, k.store(ctx).Get(AuditWeightKey()));
  if (!v) return AggregateValue{};
  if (v->size() != 8) {
    return core::Fail(Wrapf(ErrInvalidAuditWeight(), "width %d, want 8", {Dec(v->size())}));
  }
  return AggregateValue{U64Value(*v), true};
}

core::Result<uint64_t> auditWeightStrict(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(AggregateValue w, auditWeight(k, ctx));
  // Absent is an error here, so a caller cannot mistake it for a weight of 0.
  if (!w.present) return core::Fail(Wrapf(ErrInvalidAuditWeight(), "aggregate missing"));
  return w.value;
}

core::Status adjustAuditWeight(const Keeper& k, chain::Context& ctx, uint64_t remove,
                               uint64_t add) {
  ASSIGN_OR_RETURN(AggregateValue w, auditWeight(k, ctx));
  if (!w.present) return {};
  // A total smaller than the weight to remove cannot have included that miner, so the mismatch is
  // reported and nothing is written.
  if (w.value < remove) {
    return core::Fail(Wrapf(ErrInvalidAuditWeight(), "underflow remove %d total %d",
                            {Dec(remove), Dec(w.value)}));
  }
  const uint64_t rest = w.value - remove;
  if (add > kMaxU64 - rest) {
    return core::Fail(Wrapf(ErrInvalidAuditWeight(), "overflow add %d remaining %d",
                            {Dec(add), Dec(rest)}));
  }
  return setAggregate(k, ctx, AuditWeightKey(), rest + add);
}

core::Status patchAuditWeightForMiner(const Keeper& k, chain::Context& ctx, bool existed,
                                      const Params& p, const Miner& old_miner,
                                      const Miner& new_miner) {
  return adjustAuditWeight(k, ctx, existed ? auditCandidateWeight(old_miner, p) : 0,
                           auditCandidateWeight(new_miner, p));
}

core::Status rebuildAuditWeight(const Keeper& k, chain::Context& ctx, const Params& p) {
  auto high_water = minerHighWater(k, ctx);
  if (!high_water) {
    return core::Fail(Wrapf(ErrInvalidAuditWeight(), "%s", {high_water.error().Text()}));
  }
  uint64_t total = 0;
  // Visits each id up to the high-water mark, so a gap is noticed. The 64-bit counter can step
  // past the largest 32-bit id and end the loop.
  for (uint64_t id = 1; id <= *high_water; ++id) {
    auto m = GetMiner(k, ctx, static_cast<uint32_t>(id));
    if (!m) {
      return core::Fail(
          Wrapf(ErrInvalidAuditWeight(), "miner %d: %s", {Dec(id), m.error().Text()}));
    }
    if (!m->found) {
      return core::Fail(Wrapf(ErrInvalidAuditWeight(), "miner %d missing inside frozen high-water %d",
                              {Dec(id), Dec(*high_water)}));
    }
    const uint64_t w = auditCandidateWeight(m->value, p);
    if (w > kMaxU64 - total) {
      return core::Fail(Wrapf(ErrInvalidAuditWeight(), "total overflow at miner %d", {Dec(id)}));
    }
    total += w;
  }
  // Reached only after each miner was read and added, so a rebuild that fails earlier leaves the
  // stored total as it was.
  return setAggregate(k, ctx, AuditWeightKey(), total);
}

}  // namespace zelk::storage::keeper
