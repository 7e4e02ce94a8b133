#include "x/storage/keeper/money/economics/vesting_liability.h"

#include <string>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/money/economics/mining_rewards.h"
#include "x/storage/types/records/state_mining.h"

namespace zelk::storage::keeper {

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
  if (!raw) return core::BigInt(0);
  // A record that does not decode is an error, never 0: a 0 would be written back over it by
  // the next change and the liability it held would be lost.
  auto v = DecodeVestingLiability(*raw);
  if (!v) return core::Fail(core::Error::Wrap("vesting liability", v.error()));
  return *v;
}

core::Status setVestingLiability(const Keeper& k, chain::Context& ctx, const core::BigInt& amount) {
  if (amount.sign() < 0) {
    // The books owe less than nothing: some change of a bucket went past the aggregate. The
    // aggregate stays at 0, and the shortfall is reported so that the drift can be traced.
    const std::string shortfall = (core::BigInt(0) - amount).str();
    ctx.Logger().Error("vesting liability clamped at zero", {{"shortfall_wei", shortfall}});
    ctx.EventManager().Emit(chain::Event{"ostrel.storage_vesting_liability_clamped", {}}
                                .Add("shortfall_wei", shortfall));
  }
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
  if (!marked) return {};
  ASSIGN_OR_RETURN(core::BigInt current, GetVestingLiability(k, ctx));
  return setVestingLiability(k, ctx, current + delta);
}

core::Status accrueMiningReward(const Keeper& k, chain::Context& ctx, const Address& miner,
                                const core::BigInt& amount) {
  if (amount.sign() <= 0) return {};
  const uint64_t today = DayOf(ctx.BlockTime());
  const core::Bytes key = MiningRewardKey(miner, today);
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(key));
  MiningRewardBucket bucket{today, core::BigInt(0), core::BigInt(0)};
  if (raw) {
    ASSIGN_OR_RETURN(StoredMiningRewardBucket stored, decodeMiningRewardBucketAt(key, *raw));
    bucket = std::move(stored.bucket);
  }
  bucket.Total = (bucket.Total ? *bucket.Total : core::BigInt(0)) + amount;
  ASSIGN_OR_RETURN(core::Bytes value, EncodeMiningRewardBucket(bucket));
  RETURN_IF_ERROR(store.Set(key, value));
  return adjustVestingLiability(k, ctx, amount);
}

}  // namespace zelk::storage::keeper
