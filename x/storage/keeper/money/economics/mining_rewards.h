// Mining reward buckets, their vesting and their claims.
//
//   0xA3 | miner address [20] | day u64   MiningRewardBucket (29-byte key)
//
// A bucket vests in V = MiningRewardVestingDays equal daily steps after its day: nothing on
// its own day, Total × m ÷ V on day Day + m, all of it from Day + V on (V 0: all at once). A
// claim pays everything vested and not yet released in one transfer from "storagev2", raises
// each paid bucket's Released to its vested amount, enters each bucket it paid out in full in
// the prune index (day Day + V + 7), lowers the vesting liability by the amount paid and emits
// "ostrel.storage_mining_reward_claimed" (miner, claimed_wei, claimable_wei), also when
// nothing was claimed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_mining.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

core::Bytes MiningRewardKey(const Address& miner, uint64_t day);
core::Bytes MiningRewardScanPrefix(const Address& miner);

struct MiningRewardKeyParts {
  Address miner{};
  uint64_t day = 0;
};
// The address and day of a 29-byte key under 0xA3; nothing for any other key.
std::optional<MiningRewardKeyParts> parseMiningRewardKey(core::ByteView key);

struct StoredMiningRewardBucket {
  MiningRewardBucket bucket;
  Address miner{};
};
// A stored bucket with its key checked against it. Errors around "invalid mining reward":
// "%w: malformed bucket key %x", "%w: bucket key day %d does not match value day %d"; the
// decoder's error unchanged.
core::Result<StoredMiningRewardBucket> decodeMiningRewardBucketAt(core::ByteView key,
                                                                  core::ByteView value);

// The vested part of the bucket's Total on reward day `today` with `vesting_days` V.
core::BigInt vestedForBucket(const MiningRewardBucket& b, uint64_t today, uint32_t vesting_days);

// One miner's rewards as a claim in the same block would see them.
struct MiningRewards {
  std::string MinerAddress;  // bech32
  core::BigInt TotalEarned;
  core::BigInt TotalReleased;
  core::BigInt Claimable;
  std::vector<MiningRewardBucket> Buckets;  // ascending day, absent amounts as 0
};
// Reads only. Errors: the parameters', the buckets' ("%w: bucket address escapes miner scan"
// for a key of another miner under the prefix).
core::Result<MiningRewards> MiningRewardsView(const Keeper& k, chain::Context& ctx,
                                              const Address& miner);

struct ClaimMiningRewardsResult {
  core::BigInt Claimed;
  core::BigInt Claimable;  // read after the claim's writes: 0 after every successful claim
};
// A whole claim in a branch of its own, written only when it all succeeded.
core::Result<ClaimMiningRewardsResult> ClaimMiningRewards(const Keeper& k, chain::Context& ctx,
                                                          const Address& miner);
// The same claim straight on `ctx`, for the EVM entry point: after an error some writes may be
// left, and the caller must drop its branch.
core::Result<ClaimMiningRewardsResult> ClaimMiningRewardsEVM(const Keeper& k,
                                                             chain::Context& ctx,
                                                             const Address& miner);
// Releases the vested part of every bucket of the miner; gives the amount released. Nothing is
// written before the scan is closed, so a bucket that fails to read leaves the state as it was.
core::Result<core::BigInt> claimMiningRewards(const Keeper& k, chain::Context& ctx,
                                              const Address& miner);

}  // namespace zelk::storage::keeper
