/*
 * Keeps each miner's rewards in one bucket per day and works out how much of them has vested and
 * can be paid. A claim scans the miner's buckets, raises their released amounts, indexes the
 * exhausted ones for pruning and lowers the vesting liability, then reads the view again and pays
 * the sum in one transfer. The view and the claim share the same scan and the same vesting
 * formula, so they agree within a block. State is written before the transfer, which is why a
 * claim needs a branch that can be dropped on failure.
 */
#include "x/storage/keeper/money/economics/mining_rewards.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"
#include "x/storage/keeper/money/economics/vesting_sweep.h"

namespace zelk::storage::keeper {

namespace {

// One prefix byte and 20 address bytes; in a full key the 8-byte day starts at this offset.
constexpr size_t kScanPrefixLen = 21;

// The detail goes into the text while ErrInvalidMiningReward stays attached as the wrapped error.
core::Error MiningRewardError(const std::string& detail) {
  return core::Error::WrapText(ErrInvalidMiningReward().Text() + ": " + detail,
                               ErrInvalidMiningReward());
}

// The miner's buckets in ascending day, each checked against its key and the miner.
core::Result<std::vector<std::pair<core::Bytes, MiningRewardBucket>>> MinerBuckets(
    const Keeper& k, chain::Context& ctx, const Address& miner) {
  std::vector<std::pair<core::Bytes, MiningRewardBucket>> out;
  auto store = k.store(ctx);
  // Days are stored big-endian, so ascending key order is also ascending day order.
  ASSIGN_OR_RETURN(auto it, store.PrefixAscending(MiningRewardScanPrefix(miner)));
  for (; it->Valid(); it->Next()) {
    auto read = decodeMiningRewardBucketAt(it->Key(), it->Value());
    if (!read) {
      (void)it->Close();
      // The iterator is closed on this early exit too; a failure to close is dropped in favour of
      // the read error, which tells more.
      return core::Fail(read.error());
    }
    if (read->miner != miner) {
      (void)it->Close();
      return core::Fail(MiningRewardError("bucket address escapes miner scan"));
    }
    // The key is copied because the iterator moves on, and the claim later writes back under
    // exactly this key.
    out.emplace_back(core::Bytes(it->Key().begin(), it->Key().end()), std::move(read->bucket));
  }
  // A failed close fails the whole scan, so callers never work on a list that may be incomplete.
  RETURN_IF_ERROR(it->Close());
  return out;
}

// The event follows the transfer, so a failed payout announces nothing. A claimed amount of 0
// takes the same path and still emits the event.
core::Status payPreparedClaim(const Keeper& k, chain::Context& ctx, const core::BigInt& claimed,
                              const core::BigInt& claimable, const Address& miner) {
  RETURN_IF_ERROR(payOutInt(k, ctx, miner, claimed));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage_mining_reward_claimed", {}}
                              .Add("miner", encoding::AccountAddressToBech32(miner))
                              .Add("claimed_wei", claimed.str())
                              .Add("claimable_wei", claimable.str()));
  return {};
}

core::Result<ClaimMiningRewardsResult> prepareClaimMiningRewardsUncached(const Keeper& k,
                                                                         chain::Context& ctx,
                                                                         const Address& miner) {
  ASSIGN_OR_RETURN(core::BigInt claimed, claimMiningRewards(k, ctx, miner));
  // Read after the claim has raised Released, so Claimable is what remains now and not what was
  // just paid.
  ASSIGN_OR_RETURN(MiningRewards view, MiningRewardsView(k, ctx, miner));
  return ClaimMiningRewardsResult{std::move(claimed), std::move(view.Claimable)};
}

// A failed transfer leaves the raised Released amounts on `ctx`; whoever calls this must be able
// to discard that context.
core::Result<ClaimMiningRewardsResult> WholeClaim(const Keeper& k, chain::Context& ctx,
                                                  const Address& miner) {
  ASSIGN_OR_RETURN(ClaimMiningRewardsResult r, prepareClaimMiningRewardsUncached(k, ctx, miner));
  RETURN_IF_ERROR(payPreparedClaim(k, ctx, r.Claimed, r.Claimable, miner));
  return r;
}

}  // namespace

core::Bytes MiningRewardKey(const Address& miner, uint64_t day) {
  core::Bytes key;
  key.reserve(kMiningRewardBucketKeyLen);
  key.push_back(prefix::kMiningRewardBucket);
  key.insert(key.end(), miner.begin(), miner.end());
  // Big-endian keeps day 255 before day 256 in the store, which the ascending scan relies on.
  AppendU64BigEndian(key, day);
  return key;
}

core::Bytes MiningRewardScanPrefix(const Address& miner) {
  core::Bytes key;
  key.reserve(kScanPrefixLen);
  key.push_back(prefix::kMiningRewardBucket);
  key.insert(key.end(), miner.begin(), miner.end());
  return key;
}

std::optional<MiningRewardKeyParts> parseMiningRewardKey(core::ByteView key) {
  // The length is tested first, so an empty key never reaches key[0] and the fixed offsets below
  // stay in range.
  if (key.size() != kMiningRewardBucketKeyLen || key[0] != prefix::kMiningRewardBucket) {
    return std::nullopt;
  }
  MiningRewardKeyParts parts;
  std::copy(key.begin() + 1, key.begin() + 21, parts.miner.begin());
  parts.day = ReadBigEndian(key, 21, 8);
  return parts;
}

core::Result<StoredMiningRewardBucket> decodeMiningRewardBucketAt(core::ByteView key,
                                                                  core::ByteView value) {
  auto parts = parseMiningRewardKey(key);
  if (!parts) return core::Fail(MiningRewardError("malformed bucket key " + core::HexEncode(key)));
  ASSIGN_OR_RETURN(MiningRewardBucket b, DecodeMiningRewardBucket(value));
  // The day is stored in both key and value; a mismatch is refused because vesting is counted from
  // the value while pruning and lookup go by the key.
  if (b.Day != parts->day) {
    return core::Fail(MiningRewardError("bucket key day " + std::to_string(parts->day) +
                                        " does not match value day " + std::to_string(b.Day)));
  }
  // Absent amounts become 0 here, which lets the view and the claim dereference Total and Released
  // without a test.
  b.Total = intOrZero(b.Total);
  b.Released = intOrZero(b.Released);
  return StoredMiningRewardBucket{std::move(b), parts->miner};
}

core::BigInt vestedForBucket(const MiningRewardBucket& b, uint64_t today, uint32_t vesting_days) {
  const core::BigInt total = intOrZero(b.Total);
  // The day test also guards the unsigned subtraction below, which would wrap to a huge age for a
  // bucket dated after today.
  if (total.sign() <= 0 || today < b.Day) return core::BigInt(0);
  // Zero days means everything is vested at once, even on the bucket's own day, and it must be
  // caught before the division.
  if (vesting_days == 0) return total;
  const uint64_t m = std::min<uint64_t>(today - b.Day, vesting_days);
  if (m == 0) return core::BigInt(0);
  // Multiplies before dividing to lose less to rounding: Total 1000 with 30 vesting days gives
  // 10000 / 30 = 333 after 10 days. At m = 30 the result is exactly 1000, so rounding leaves
  // nothing behind in the end.
  return total * core::BigInt(m) / core::BigInt(vesting_days);
}

core::Result<MiningRewards> MiningRewardsView(const Keeper& k, chain::Context& ctx,
                                              const Address& miner) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  const uint64_t today = DayOf(ctx.BlockTime());
  MiningRewards view;
  view.MinerAddress = encoding::AccountAddressToBech32(miner);
  ASSIGN_OR_RETURN(auto buckets, MinerBuckets(k, ctx, miner));
  for (auto& [key, b] : buckets) {
    view.TotalEarned += *b.Total;
    view.TotalReleased += *b.Released;
    const core::BigInt vested = vestedForBucket(b, today, p.MiningRewardVestingDays);
    // Vested can be below Released when the vesting period was lengthened: 500 of 1000 released on
    // day 5 of 10 compares with 250 under a period of 20. Such a bucket adds nothing instead of a
    // negative amount.
    if (vested > *b.Released) view.Claimable += vested - *b.Released;
    view.Buckets.push_back(std::move(b));
  }
  return view;
}

core::Result<core::BigInt> claimMiningRewards(const Keeper& k, chain::Context& ctx,
                                              const Address& miner) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  const uint64_t today = DayOf(ctx.BlockTime());
  const uint32_t v = p.MiningRewardVestingDays;
  ASSIGN_OR_RETURN(auto buckets, MinerBuckets(k, ctx, miner));
  core::BigInt claimed(0);
  // Encoded values wait here until every bucket has been read and encoded, so an error in that
  // loop leaves nothing written.
  std::vector<std::pair<core::Bytes, core::Bytes>> writes;
  std::vector<uint64_t> paid_out_days;
  for (auto& [key, b] : buckets) {
    const core::BigInt vested = vestedForBucket(b, today, v);
    const core::BigInt released = *b.Released;
    // Skips buckets with nothing new, including those already paid in full, so a bucket is not
    // entered in the prune index again by a later claim.
    if (vested <= released) continue;
    MiningRewardBucket next = b;
    next.Released = vested;
    ASSIGN_OR_RETURN(core::Bytes value, EncodeMiningRewardBucket(next));
    writes.emplace_back(key, std::move(value));
    // Only the difference is paid: with 333 vested and 300 released, 33 is claimed and Released
    // becomes 333.
    claimed += vested - released;
    if (vested >= *b.Total) paid_out_days.push_back(b.Day);
  }
  {
    auto store = k.store(ctx);
    for (const auto& [key, value] : writes) RETURN_IF_ERROR(store.Set(key, value));
  }
  for (uint64_t day : paid_out_days) {
    // Uses the same vesting period as the claim above; the due day it returns is not needed here.
    ASSIGN_OR_RETURN(uint64_t due_day, indexVestingPrune(k, ctx, miner, day, v));
    (void)due_day;
  }
  // One adjustment for the whole claim, negative because released rewards are no longer owed.
  RETURN_IF_ERROR(adjustVestingLiability(k, ctx, core::BigInt(0) - claimed));
  return claimed;
}

core::Result<ClaimMiningRewardsResult> ClaimMiningRewards(const Keeper& k, chain::Context& ctx,
                                                          const Address& miner) {
  auto branch = k.cacheContext(ctx);
  // An error returns before Write, so the branch and all its changes are dropped, the transfer
  // included.
  ASSIGN_OR_RETURN(ClaimMiningRewardsResult r, WholeClaim(k, branch->Ctx(), miner));
  branch->Write();
  return r;
}

core::Result<ClaimMiningRewardsResult> ClaimMiningRewardsEVM(const Keeper& k,
                                                             chain::Context& ctx,
                                                             const Address& miner) {
  return WholeClaim(k, ctx, miner);
}

}  // namespace zelk::storage::keeper
