/*
 * Keeps one running total of the vesting liability beside the mining reward buckets, which are
 * split by miner and day. accrueMiningReward adds a reward to the bucket of the block's day and
 * hands the same amount to adjustVestingLiability, which moves the total only once a marker record
 * exists. RequireVestingLiability insists on both marker and total, while GetVestingLiability
 * reads the total without asking for the marker.
 */
#include "x/storage/keeper/economics/vesting_liability.h"

#include <string>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/keys/economics_keys.h"
#include "x/storage/types/records/state_mining.h"

namespace zelk::storage::keeper {

namespace {

// MiningRewardBucketKey, built in one reserved buffer: GCC 12 misreads the builder's growth
// from a one-byte prefix when it is inlined here as an out-of-bounds copy.
core::Bytes BucketKey(const Address& miner, uint64_t day) {
  core::Bytes key;
  key.reserve(kMiningRewardBucketKeyLen);
  key.push_back(prefix::kMiningRewardBucket);
  key.insert(key.end(), miner.begin(), miner.end());
  // The day goes in with its most significant byte first, so that one miner's keys sort by day in
  // byte order. Day 258 becomes six zero bytes, then 0x01 0x02.
  for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<uint8_t>(day >> shift));
  return key;
}

}  // namespace

core::Result<core::BigInt> RequireVestingLiability(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(bool marked, store.Has(VestingMarkerKey()));
  if (!marked) return core::Fail("vesting liability aggregate is not initialized");
  ASSIGN_OR_RETURN(auto raw, store.Get(VestingLiabilityKey()));
  if (!raw) return core::Fail("vesting liability: initialized marker has no aggregate record");
  return DecodeVestingLiability(*raw);
}

core::Result<core::BigInt> GetVestingLiability(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(VestingLiabilityKey()));
  // An absent total counts as 0, so adjustVestingLiability can apply its first delta when the
  // marker is set and no total has been written yet.
  if (!raw) return core::BigInt(0);
  auto v = DecodeVestingLiability(*raw);
  return v ? *v : core::BigInt(0);
}

core::Status setVestingLiability(const Keeper& k, chain::Context& ctx, const core::BigInt& amount) {
  // The stored total is never negative: a current value of 5 with a delta of -8 gives -3, which is
  // written as 0.
  ASSIGN_OR_RETURN(core::Bytes value,
                   EncodeVestingLiability(amount.sign() < 0 ? core::BigInt(0) : amount));
  auto store = k.store(ctx);
  return store.Set(VestingLiabilityKey(), value);
}

core::Status adjustVestingLiability(const Keeper& k, chain::Context& ctx,
                                    const core::BigInt& delta) {
  if (delta.is_zero()) return {};
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(bool marked, store.Has(VestingMarkerKey()));
  // Without the marker the delta is dropped and the call still succeeds, so a total covering just
  // some of the rewards never builds up.
  if (!marked) return {};
  ASSIGN_OR_RETURN(core::BigInt current, GetVestingLiability(k, ctx));
  return setVestingLiability(k, ctx, current + delta);
}

core::Status accrueMiningReward(const Keeper& k, chain::Context& ctx, const Address& miner,
                                const core::BigInt& amount) {
  if (amount.sign() <= 0) return {};
  const uint64_t today = DayOf(ctx.BlockTime());
  const core::Bytes key = BucketKey(miner, today);
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(key));
  MiningRewardBucket bucket{today, core::BigInt(0), core::BigInt(0)};
  if (raw) {
    ASSIGN_OR_RETURN(bucket, DecodeMiningRewardBucket(*raw));
    // The day stands in both the key and the value; adding to a bucket where they differ would
    // credit the reward to the wrong day.
    if (bucket.Day != today) {
      return core::Fail(core::Error::WrapText(
          ErrInvalidMiningReward().Text() + ": bucket key day " + std::to_string(today) +
              " does not match value day " + std::to_string(bucket.Day),
          ErrInvalidMiningReward()));
    }
  }
  bucket.Total = (bucket.Total ? *bucket.Total : core::BigInt(0)) + amount;
  ASSIGN_OR_RETURN(core::Bytes value, EncodeMiningRewardBucket(bucket));
  RETURN_IF_ERROR(store.Set(key, value));
  // The bucket is already written to ctx here and is not undone on failure, so a caller that gets
  // an error must discard the writes to keep bucket and total in step.
  return adjustVestingLiability(k, ctx, amount);
}

}  // namespace zelk::storage::keeper
