/*
 * Keeps, in the keeper's store, the count of fee-free attempts per signer and epoch and the count
 * of pending duty transactions. A budget function and its consume counterpart work on the same
 * record, but the first turns every failure into an empty budget while the second returns the
 * error. A quota record carries the epoch it was counted in, so a new epoch needs no sweep: a
 * stale record reads as zero and the next attempt replaces it. Attempts and pending reservations
 * lie under separate keys and neither path touches the other, so a caller that wants both limits
 * makes both calls.
 */
#include "x/storage/keeper/assurance/duty_quotas/free_duty.h"

#include <optional>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/registry/miners/miner_signer.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/registry_errors.h"
#include "x/storage/types/params/stake_capacity.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/records/state_free_duty.h"

namespace zelk::storage::keeper {

namespace {

using KeyOf = core::Bytes (*)(const Address&);

// What lets one pair of flat functions serve several quotas. Both members are function pointers,
// so building the constants below creates no error object; that happens at the first call of its
// accessor.
struct Quota {
  KeyOf key;
  const core::Error& (*exhausted)();
};

const Quota kProof{&FreeProofQuotaKey, &ErrFreeProofQuotaExhausted};
const Quota kMaintenance{&FreeMaintenanceQuotaKey, &ErrFreeMaintenanceQuotaExhausted};
// Announcements take their key from here but bypass FlatBudget and FlatConsume, because their
// limit depends on the miner and not on one parameter alone.
const Quota kAnnounce{&FreeAnnounceQuotaKey, &ErrFreeAnnounceQuotaExhausted};

// The record under `key`; none for an absent or undecodable value.
core::Result<std::optional<FreeDutyQuota>> getFreeDutyQuota(const Keeper& k, chain::Context& ctx,
                                                            const core::Bytes& key) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, k.store(ctx).Get(key));
  if (!value) return std::optional<FreeDutyQuota>{};
  auto q = DecodeFreeDutyQuota(*value);
  // A corrupt record must not lock a signer out: it reads as none, and the next attempt writes a
  // fresh one. A failed store read is still returned as an error.
  if (!q) return std::optional<FreeDutyQuota>{};
  return std::optional<FreeDutyQuota>{std::move(*q)};
}

// Replaces the whole record, epoch and count together. When encoding fails nothing is written and
// the old record stays.
core::Status setFreeDutyQuota(const Keeper& k, chain::Context& ctx, const core::Bytes& key,
                              std::string_view epoch, uint32_t count) {
  ASSIGN_OR_RETURN(core::Bytes value, EncodeFreeDutyQuota(epoch, count));
  return k.store(ctx).Set(key, value);
}

core::Result<uint32_t> freeDutyUsed(const Keeper& k, chain::Context& ctx, const core::Bytes& key,
                                    std::string_view epoch) {
  ASSIGN_OR_RETURN(std::optional<FreeDutyQuota> q, getFreeDutyQuota(k, ctx, key));
  // Epoch ids are compared for equality only, so a record of any other epoch counts as 0.
  return q && q->EpochID == epoch ? q->Used : 0u;
}

core::Status consumeFreeDuty(const Keeper& k, chain::Context& ctx, const core::Bytes& key,
                             std::string_view epoch, uint32_t limit, const core::Error& exhausted,
                             std::string_view signer) {
  ASSIGN_OR_RETURN(std::optional<FreeDutyQuota> q, getFreeDutyQuota(k, ctx, key));
  // The first attempt of an epoch is stored without a look at the limit, so callers must turn away
  // a limit of 0 beforehand. With a limit of 3 the count goes 1, 2, 3; the fourth attempt finds
  // Used at 3, is refused and leaves the record as it was.
  if (!q || q->EpochID != epoch) return setFreeDutyQuota(k, ctx, key, epoch, 1);
  if (q->Used < limit) return setFreeDutyQuota(k, ctx, key, epoch, q->Used + 1);
  return core::Fail(Wrapf(exhausted, "signer %s used %d of %d free attempts in epoch %s",
                          {signer, Dec(q->Used), Dec(limit), epoch}));
}

FreeDutyBudget FlatBudget(const Keeper& k, chain::Context& ctx, std::string_view signer,
                          const Quota& quota, uint32_t Params::*limit_field) {
  auto params = GetParams(k, ctx);
  if (!params) return {};
  const uint32_t limit = (*params).*limit_field;
  // An empty signer still learns the limit, while one that does not decode gets (0, 0) below.
  if (limit == 0 || signer.empty()) return {0, limit};
  auto address = minerSignerAddress(signer);
  auto epoch = freeQuotaEpochID(k, ctx);
  if (!address || !epoch) return {};
  auto used = freeDutyUsed(k, ctx, quota.key(address->address), *epoch);
  if (!used) return {};
  return {*used, limit};
}

core::Status FlatConsume(const Keeper& k, chain::Context& ctx, std::string_view signer,
                         const Quota& quota, uint32_t Params::*limit_field) {
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  const uint32_t limit = params.*limit_field;
  // Comes before the signer is decoded, so a switched-off quota accepts even a malformed signer.
  // It also keeps a limit of 0 away from consumeFreeDuty.
  if (limit == 0 || signer.empty()) return {};
  ASSIGN_OR_RETURN(MinerSigner address, minerSignerAddress(signer));
  ASSIGN_OR_RETURN(std::string epoch, freeQuotaEpochID(k, ctx));
  return consumeFreeDuty(k, ctx, quota.key(address.address), epoch, limit, quota.exhausted(),
                         signer);
}

struct PendingCount {
  uint32_t count = 0;
  std::string epoch;  // empty for a count stored without one
};

// Only reads: a reservation of an ended epoch stays in the store until the next reservation
// overwrites it or a release deletes it.
core::Result<PendingCount> ReadPending(const Keeper& k, chain::Context& ctx,
                                       const Address& address, std::string_view epoch) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> value, k.store(ctx).Get(PendingFreeDutyKey(address)));
  PendingCount p;
  if (!value || value->size() < 4 || value->size() > 4 + kFreeDutyMaxEpochID) return p;
  const core::Bytes& v = *value;
  // The count is big-endian: bytes 0, 0, 0, 2 give 2. Widening before the shift keeps a high first
  // byte out of the sign bit of int.
  p.count = (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3];
  p.epoch.assign(v.begin() + 4, v.end());
  // A reservation of an ended epoch is released with it.
  if (!p.epoch.empty() && p.epoch != epoch) p.count = 0;
  return p;
}

core::Status WritePending(const Keeper& k, chain::Context& ctx, const Address& address,
                          uint32_t count, std::string_view epoch) {
  // A count of 0 is stored as no key at all, so signers with nothing pending take no space.
  if (count == 0) return k.store(ctx).Delete(PendingFreeDutyKey(address));
  // Must mirror ReadPending: count 1 in "epoch_7" is 0, 0, 0, 1 and then seven characters, 11
  // bytes in all. An epoch id longer than kFreeDutyMaxEpochID would make the value read back as 0.
  core::Bytes v{static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
                static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
  v.insert(v.end(), epoch.begin(), epoch.end());
  return k.store(ctx).Set(PendingFreeDutyKey(address), v);
}

}  // namespace

const core::Error& ErrFreeProofQuotaExhausted() {
  static const core::Error kErr = core::Error::New("free proof quota exhausted");
  return kErr;
}
const core::Error& ErrFreeAnnounceQuotaExhausted() {
  static const core::Error kErr = core::Error::New("free announce quota exhausted");
  return kErr;
}
const core::Error& ErrFreeMaintenanceQuotaExhausted() {
  static const core::Error kErr = core::Error::New("free maintenance quota exhausted");
  return kErr;
}
const core::Error& ErrTooManyPendingFreeDuty() {
  static const core::Error kErr =
      core::Error::New("too many fee-free duty transactions pending");
  return kErr;
}

core::Result<std::string> freeQuotaEpochID(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(EconomicsKeeper * economics, k.requireEconomics());
  ASSIGN_OR_RETURN(Found<EpochState> epoch, economics->GetEpochState(ctx));
  // An epoch state with an empty id is treated like a missing one. The fallback also keeps empty
  // ids out of pending records, where they would mark a count that no epoch change clears.
  if (epoch.found && !epoch.value.EpochID.empty()) return epoch.value.EpochID;
  return std::string("epoch_1");
}

uint32_t freeAnnounceLimit(const Miner& miner, const Params& params) {
  if (params.MaxFreeAnnouncesPerEpoch == 0) return 0;
  uint64_t base = 1;
  if (params.MinerAnnounceFreeWeightBytes != 0) {
    uint64_t capped = 0;
    if (miner.Stake && *miner.Stake > 0) {
      auto c = StakeCappedCapacityBytesOf(miner.CapacityBytes, proto::BigIntField(*miner.Stake),
                                          params);
      // A cap that cannot be computed counts as no capacity, as does missing or non-positive
      // stake, which leaves the miner one free announcement.
      capped = c ? *c : 0;
    }
    // With a weight of 1 TiB, 3.5 TiB of capped capacity gives 3 + 1 = 4.
    base = capped / params.MinerAnnounceFreeWeightBytes + 1;
  }
  // The minimum is taken in 64 bits before narrowing, so a large quotient is cut to the maximum
  // and does not wrap.
  return static_cast<uint32_t>(std::min<uint64_t>(params.MaxFreeAnnouncesPerEpoch, base));
}

FreeDutyBudget FreeProofAttemptBudget(const Keeper& k, chain::Context& ctx,
                                      std::string_view signer) {
  return FlatBudget(k, ctx, signer, kProof, &Params::FreeProofAttemptsPerEpoch);
}

FreeDutyBudget FreeMaintenanceAttemptBudget(const Keeper& k, chain::Context& ctx,
                                            std::string_view signer) {
  return FlatBudget(k, ctx, signer, kMaintenance, &Params::FreeMaintenanceAttemptsPerEpoch);
}

core::Status ConsumeFreeProofAttempt(const Keeper& k, chain::Context& ctx,
                                     std::string_view signer) {
  return FlatConsume(k, ctx, signer, kProof, &Params::FreeProofAttemptsPerEpoch);
}

core::Status ConsumeFreeMaintenanceAttempt(const Keeper& k, chain::Context& ctx,
                                           std::string_view signer) {
  return FlatConsume(k, ctx, signer, kMaintenance, &Params::FreeMaintenanceAttemptsPerEpoch);
}

FreeDutyBudget FreeAnnounceAttemptBudget(const Keeper& k, chain::Context& ctx,
                                         std::string_view signer) {
  auto params = GetParams(k, ctx);
  if (!params || signer.empty()) return {};
  auto address = minerSignerAddress(signer);
  if (!address) return {};
  auto miner = GetMinerByAddress(k, ctx, address->address);
  if (!miner || !miner->found) return {};
  // Computed anew at each call, so within an epoch it follows the miner's stake and capacity and
  // may drop below the attempts already used.
  const uint32_t limit = freeAnnounceLimit(miner->value, *params);
  if (limit == 0) return {};
  auto epoch = freeQuotaEpochID(k, ctx);
  if (!epoch) return {};
  auto used = freeDutyUsed(k, ctx, kAnnounce.key(address->address), *epoch);
  if (!used) return {};
  return {*used, limit};
}

core::Status ConsumeFreeAnnounceAttempt(const Keeper& k, chain::Context& ctx,
                                        std::string_view signer) {
  ASSIGN_OR_RETURN(Params params, GetParams(k, ctx));
  // Stops a switched-off quota here, since consumeFreeDuty would count the first attempt of an
  // epoch even with a limit of 0.
  if (params.MaxFreeAnnouncesPerEpoch == 0 || signer.empty()) return {};
  ASSIGN_OR_RETURN(MinerSigner address, minerSignerAddress(signer));
  ASSIGN_OR_RETURN(Found<Miner> miner, GetMinerByAddress(k, ctx, address.address));
  if (!miner.found) return core::Fail(ErrMinerNotFound());
  ASSIGN_OR_RETURN(std::string epoch, freeQuotaEpochID(k, ctx));
  return consumeFreeDuty(k, ctx, kAnnounce.key(address.address), epoch,
                         freeAnnounceLimit(miner.value, params), ErrFreeAnnounceQuotaExhausted(),
                         signer);
}

core::Status ReservePendingFreeDutyTx(const Keeper& k, chain::Context& ctx,
                                      std::string_view signer) {
  if (signer.empty()) return core::Fail(Wrapf(ErrTooManyPendingFreeDuty(), "empty signer"));
  auto address = minerSignerAddress(signer);
  if (!address) {
    // Signer problems are reported under the pending error, so a caller testing for that error
    // sees a refusal; failures to read the epoch or the store pass through unchanged.
    return core::Fail(Wrapf(ErrTooManyPendingFreeDuty(), "%s", {address.error().Text()}));
  }
  ASSIGN_OR_RETURN(std::string epoch, freeQuotaEpochID(k, ctx));
  ASSIGN_OR_RETURN(PendingCount pending, ReadPending(k, ctx, address->address, epoch));
  if (pending.count >= kMaxPendingFreeDutyTx) {
    return core::Fail(Wrapf(ErrTooManyPendingFreeDuty(),
                            "signer %s already has %d fee-free duty transactions pending",
                            {signer, Dec(pending.count)}));
  }
  // Stamps the current epoch on the whole count, so an older count stored without an epoch now
  // ends with this one.
  return WritePending(k, ctx, address->address, pending.count + 1, epoch);
}

core::Status ReleasePendingFreeDutyTx(const Keeper& k, chain::Context& ctx,
                                      std::string_view signer) {
  ASSIGN_OR_RETURN(MinerSigner address, minerSignerAddress(signer));
  ASSIGN_OR_RETURN(std::string epoch, freeQuotaEpochID(k, ctx));
  ASSIGN_OR_RETURN(PendingCount pending, ReadPending(k, ctx, address.address, epoch));
  // Covers an absent, ended or wrongly sized value alike, and the delete clears whatever is left
  // under the key.
  if (pending.count == 0) return k.store(ctx).Delete(PendingFreeDutyKey(address.address));
  // A count without an epoch is tied to the current one here: a stored 2 becomes 1 that expires
  // with this epoch.
  return WritePending(k, ctx, address.address, pending.count - 1,
                      pending.epoch.empty() ? std::string_view(epoch) : pending.epoch);
}

core::Result<uint32_t> PendingFreeDutyTx(const Keeper& k, chain::Context& ctx,
                                         std::string_view signer) {
  ASSIGN_OR_RETURN(MinerSigner address, minerSignerAddress(signer));
  ASSIGN_OR_RETURN(std::string epoch, freeQuotaEpochID(k, ctx));
  ASSIGN_OR_RETURN(PendingCount pending, ReadPending(k, ctx, address.address, epoch));
  return pending.count;
}

}  // namespace zelk::storage::keeper
