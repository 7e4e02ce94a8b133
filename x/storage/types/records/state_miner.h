// Miner: the storage module's registration of one storage miner, kept per miner id.
//
// Miner value := schema u16 (=2) | MinerID u32 | Address [20] | PublicKey len u16 (<=65) |
//   PublicKey | Endpoint len u16 (<=512) | Endpoint | Status u8 | RegisteredHeight u64 |
//   DeregisteredHeight u64 | CapacityBytes u64 | ReservedBytes u64 | UsedBytes u64 |
//   StoredBytes u64 | ActiveReceipts u64 | ActiveNextSeq u64 | ActiveScanCursor u64 |
//   ActiveScanLimit u64 | ActiveScanStart u64 | ActiveScanInitialized bool | Stake amount |
//   ProofSuccess u64 | ProofFailure u64 | LastAnnouncedAtUnix i64 | PeerId len u16 (<=128) |
//   PeerId | PeerAddrs count u16 (<=8) | (addr len u16 (<=256) | addr) x count |
//   ConsecutiveFailures u64 | ChallengesAssigned u64 | LastChallengedAtUnix i64
//                                                       (188 to 2,957 bytes)
// The codec gives no field a meaning beyond its width and cap: every Status is carried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kMinerFixedBytes = 188;
inline constexpr size_t kMaxMinerPublicKeyBytes = 65;
inline constexpr size_t kMaxMinerEndpointBytes = 512;
inline constexpr size_t kMaxMinerPeerIdBytes = 128;
inline constexpr size_t kMaxMinerPeerAddrs = 8;
inline constexpr size_t kMaxMinerPeerAddrBytes = 256;

// Miner status values.
inline constexpr uint8_t kMinerStatusActive = 1;
inline constexpr uint8_t kMinerStatusDraining = 2;
inline constexpr uint8_t kMinerStatusExiting = 3;
inline constexpr uint8_t kMinerStatusExited = 4;
// "active", "draining", "exiting", "exited"; empty for another value.
std::string_view MinerStatusName(uint8_t v);

struct Miner {
  uint16_t SchemaVersion = 0;
  uint32_t MinerID = 0;
  storage::Address Address{};
  core::Bytes PublicKey;
  std::string Endpoint;
  uint8_t Status = 0;
  uint64_t RegisteredHeight = 0;
  uint64_t DeregisteredHeight = 0;
  uint64_t CapacityBytes = 0;
  uint64_t ReservedBytes = 0;
  uint64_t UsedBytes = 0;
  uint64_t StoredBytes = 0;
  uint64_t ActiveReceipts = 0;
  uint64_t ActiveNextSeq = 0;
  uint64_t ActiveScanCursor = 0;
  uint64_t ActiveScanLimit = 0;
  uint64_t ActiveScanStart = 0;
  bool ActiveScanInitialized = false;
  Amount Stake;
  uint64_t ProofSuccess = 0;
  uint64_t ProofFailure = 0;
  int64_t LastAnnouncedAtUnix = 0;
  std::string PeerId;
  std::vector<std::string> PeerAddrs;
  uint64_t ConsecutiveFailures = 0;
  uint64_t ChallengesAssigned = 0;
  int64_t LastChallengedAtUnix = 0;

  bool operator==(const Miner&) const = default;
};

// Errors, in this order: "miner public key length %d exceeds %d", "miner endpoint length %d
// exceeds %d", "miner peer id length %d exceeds %d", "miner peer addr count %d exceeds %d",
// "miner peer addr length %d exceeds %d" (the first address over the cap), "u128 overflow".
core::Result<core::Bytes> EncodeMiner(const Miner& m);
// Errors: "miner schema version %d, want %d", the cap errors above (each before the bytes it
// governs), "canonical boolean must be 0 or 1", "truncated canonical value",
// "miner value has trailing bytes". A decoded miner has SchemaVersion 2.
core::Result<Miner> DecodeMiner(core::ByteView value);

}  // namespace zelk::storage
