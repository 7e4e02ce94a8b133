// Keys of economics, epochs, vesting, tokenomics and the module parameters.
//
//   0x9D | intent id | tranche number u32                  37  record DealReleaseTranche
//   0x9A | next release time | intent id                   41  marker
//   0x9B | next window start time | intent id              41  marker
//   0xBE 0x05 | intent id | 0x9A or 0x9B | time            43  marker: a row of those two
//                                                              indexes that a sweep moved
//   0xA1                                                    1  protobuf Params
//   0xA2                                                    1  record RewardPools
//   0xA3 | miner address | day u64                         29  record MiningRewardBucket
//   0xA4                                                    1  record VestingLiability
//   0xA4 0x01                                               2  marker
//   0xA5 | prune day u64 | miner address | bucket day u64  37  marker
//   0xA6, 0xA7, 0xAA, 0xAF, 0xB1, 0xB2                      1  one record each
//   0xA9, 0xAB                                              1  time
//   0xAD | day u64                                          9  u64
//   0xB0 | row number u64                                   9  record EpochWeight
//   0xA8 0x01 / 0x02 / 0x03 / 0x04                          2  address texts; marker
#pragma once

#include <cstdint>

#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"

namespace zelk::storage::keeper {

inline constexpr size_t kMiningRewardBucketKeyLen = 29;

inline core::Bytes ReleaseTrancheKey(const Hash& intent_id, uint32_t tranche) {
  return KeyBytes({prefix::kReleaseTranche}).Id(intent_id).U32(tranche);
}
inline core::Bytes ReleaseTranchePrefix(const Hash& intent_id) {
  return KeyBytes({prefix::kReleaseTranche}).Id(intent_id);
}
inline core::Bytes DeferredReleaseKey(int64_t release_unix, const Hash& intent_id) {
  return KeyBytes({prefix::kDeferredRelease}).Time(release_unix).Id(intent_id);
}
inline core::Bytes PermanentSubsidyKey(int64_t window_start_unix, const Hash& intent_id) {
  return KeyBytes({prefix::kPermanentSubsidy}).Time(window_start_unix).Id(intent_id);
}
// A deferred release or permanent subsidy row moved by its sweep, listed under its intent.
inline core::Bytes MovedReleaseRowKey(const Hash& intent_id, uint8_t index, int64_t time) {
  return KeyBytes({prefix::kIntentIndexes, prefix::kMovedReleaseRows})
      .Id(intent_id)
      .Byte(index)
      .Time(time);
}
inline core::Bytes MovedReleaseRowsPrefix(const Hash& intent_id) {
  return KeyBytes({prefix::kIntentIndexes, prefix::kMovedReleaseRows}).Id(intent_id);
}
inline core::Bytes ParamsKey() { return KeyBytes({prefix::kParams}); }
inline core::Bytes RewardPoolsKey() { return KeyBytes({prefix::kRewardPools}); }
inline core::Bytes MiningRewardBucketKey(const Address& miner, uint64_t day) {
  return KeyBytes({prefix::kMiningRewardBucket}).Addr(miner).U64(day);
}
inline core::Bytes MiningRewardBucketPrefix(const Address& miner) {
  return KeyBytes({prefix::kMiningRewardBucket}).Addr(miner);
}
inline core::Bytes VestingLiabilityKey() { return KeyBytes({prefix::kVestingLiability}); }
inline core::Bytes VestingMarkerKey() {
  return KeyBytes({prefix::kVestingLiability, prefix::kVestingMarker});
}
inline core::Bytes VestingPruneKey(uint64_t prune_day, const Address& miner, uint64_t bucket_day) {
  return KeyBytes({prefix::kVestingPrune}).U64(prune_day).Addr(miner).U64(bucket_day);
}
inline core::Bytes EpochMiningBudgetKey() { return KeyBytes({prefix::kEpochMiningBudget}); }
inline core::Bytes EmissionPoolsKey() { return KeyBytes({prefix::kEmissionPools}); }
inline core::Bytes EmissionDecayAnchorKey() { return KeyBytes({prefix::kEmissionDecayAnchor}); }
inline core::Bytes EmissionYearStateKey() { return KeyBytes({prefix::kEmissionYearState}); }
inline core::Bytes EmissionRampStartKey() { return KeyBytes({prefix::kEmissionRampStart}); }
inline core::Bytes CapacityDayKey(uint64_t day) {
  return KeyBytes({prefix::kCapacityDay}).U64(day);
}
inline core::Bytes EpochDistributionKey() { return KeyBytes({prefix::kEpochDistribution}); }
inline core::Bytes EpochWeightKey(uint64_t row) {
  return KeyBytes({prefix::kEpochWeight}).U64(row);
}
inline core::Bytes TokensReleasedKey() { return KeyBytes({prefix::kTokensReleased}); }
inline core::Bytes EpochStateKey() { return KeyBytes({prefix::kEpochState}); }
inline core::Bytes FoundationAddressKey() {
  return KeyBytes({prefix::kTokenomicsAddresses, prefix::kFoundationAddress});
}
inline core::Bytes RetrievalAddressKey() {
  return KeyBytes({prefix::kTokenomicsAddresses, prefix::kRetrievalAddress});
}
inline core::Bytes AirdropAddressKey() {
  return KeyBytes({prefix::kTokenomicsAddresses, prefix::kAirdropAddress});
}
inline core::Bytes TokenomicsMarkerKey() {
  return KeyBytes({prefix::kTokenomicsAddresses, prefix::kTokenomicsMarker});
}

}  // namespace zelk::storage::keeper
