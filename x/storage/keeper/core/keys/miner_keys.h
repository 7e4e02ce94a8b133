// Keys of miners and providers.
//
//   0x84 | miner id u32                               5  record Miner
//   0x85 | miner address                             21  u32: the miner id
//   0x8A                                              1  u32: the miner id high-water mark
//   0xCA                                              1  u32: the number of miner records
//   0x95 | miner id u32                               5  record Provider
//   0xA0 | redeem time | miner id u32                13  marker (redemption queue)
//   0xAC                                              1  u64: network stored-bytes aggregate
//   0xB8 / 0xB9 / 0xBA | miner address               21  record FreeDutyQuota (proof,
//                                                        announce, maintenance)
//   0xBB | signer address                            21  u32: pending free-duty counter
//   0xBC | miner id u32                               5  record RecoveryProofAdvance
#pragma once

#include <cstddef>
#include <cstdint>

#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"

namespace zelk::storage::keeper {

inline constexpr size_t kMinerKeyLen = 5;
inline constexpr size_t kMinerAddressKeyLen = 21;
inline constexpr size_t kRedemptionKeyLen = 13;

inline core::Bytes MinerKey(uint32_t miner_id) { return KeyBytes({prefix::kMiner}).U32(miner_id); }
// Every miner record, in ascending miner id.
inline core::Bytes MinerPrefix() { return KeyBytes({prefix::kMiner}); }
inline core::Bytes MinerAddressKey(const Address& address) {
  return KeyBytes({prefix::kMinerAddress}).Addr(address);
}
inline core::Bytes MinerHighWaterKey() { return KeyBytes({prefix::kMinerHighWater}); }
inline core::Bytes MinerCountKey() { return KeyBytes({prefix::kMinerCount}); }
inline core::Bytes ProviderKey(uint32_t miner_id) {
  return KeyBytes({prefix::kProvider}).U32(miner_id);
}
inline core::Bytes RedemptionKey(int64_t redeem_unix, uint32_t miner_id) {
  return KeyBytes({prefix::kRedemptionQueue}).Time(redeem_unix).U32(miner_id);
}
inline core::Bytes RedemptionPrefix() { return KeyBytes({prefix::kRedemptionQueue}); }
inline core::Bytes NetworkStoredBytesKey() { return KeyBytes({prefix::kNetworkStoredBytes}); }
inline core::Bytes FreeProofQuotaKey(const Address& miner) {
  return KeyBytes({prefix::kFreeProofQuota}).Addr(miner);
}
inline core::Bytes FreeAnnounceQuotaKey(const Address& miner) {
  return KeyBytes({prefix::kFreeAnnounceQuota}).Addr(miner);
}
inline core::Bytes FreeMaintenanceQuotaKey(const Address& miner) {
  return KeyBytes({prefix::kFreeMaintenanceQuota}).Addr(miner);
}
inline core::Bytes PendingFreeDutyKey(const Address& signer) {
  return KeyBytes({prefix::kPendingFreeDuty}).Addr(signer);
}
inline core::Bytes RecoveryProofAdvanceKey(uint32_t miner_id) {
  return KeyBytes({prefix::kRecoveryProofAdvance}).U32(miner_id);
}

}  // namespace zelk::storage::keeper
