// Provider: the latest service announcement of one miner, kept per miner id.
//
// Provider value := schema u16 (=2) | MinerID u32 | Address [20] |
//   PublicKey len u16 (<=65) | PublicKey | Endpoint len u16 (<=512) | Endpoint |
//   CapacityBytes u64 | StoredBytes u64 | ShardCount u64 | LastSeenUnix i64 | ExpiresAtUnix i64
//                                                       (70 + k + e bytes: 70 to 647)
// The decoder does not compare MinerID with the key it was stored under; its reader does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kProviderFixedBytes = 70;
inline constexpr size_t kMaxProviderPublicKeyBytes = 65;
inline constexpr size_t kMaxProviderEndpointBytes = 512;

struct Provider {
  uint16_t SchemaVersion = 0;
  uint32_t MinerID = 0;
  storage::Address Address{};
  core::Bytes PublicKey;
  std::string Endpoint;
  uint64_t CapacityBytes = 0;
  uint64_t StoredBytes = 0;
  uint64_t ShardCount = 0;
  int64_t LastSeenUnix = 0;
  int64_t ExpiresAtUnix = 0;

  bool operator==(const Provider&) const = default;
};

// Errors, in this order: "provider public key length %d exceeds %d",
// "provider endpoint length %d exceeds %d".
core::Result<core::Bytes> EncodeProvider(const Provider& p);
// Errors: "provider schema version %d, want %d", the two cap errors (before the bytes they
// govern), "truncated canonical value", "provider value has trailing bytes".
core::Result<Provider> DecodeProvider(core::ByteView value);

}  // namespace zelk::storage
