// The stored forms of a storage challenge (or retrieval probe), kept per challenge id, and of
// an accepted proof, kept per challenge id and miner id. The Challenge record itself belongs
// to the storage rules, which build and check it.
//
// Challenge value := schema u16 (=2) | ChallengeID [32] | IntentID [32] | MinerID u32 |
//   SegmentIndex u16 | ShardIndex u8 | ShardHash [32] | ShardSize u64 | Nonce u64 |
//   DeadlineUnix i64 | Expired flag u8 | ProofType len u16 (<=64) | ProofType |
//   ChallengeHash [32] | MinerPublicKey len u16 (<=65) | MinerPublicKey |
//   SectorCommitment [32] | MinerSeal [32] | LeafSize u32 |
//   LeafIndices count u16 (<=8) | u32 x count | SampleCount u32   (240 + P + K + 4N bytes)
// Proof value := schema u16 (=2) | ChallengeID [32] | MinerID u32 | IntentID [32] |
//   ProofType len u16 (<=64) | ProofType | ShardHash [32] | ShardSize u64 |
//   SectorCommitment [32] | LeafSize u32 | LeafIndices count u16 (<=8) | u32 x count |
//   ProofHash [32] | Success flag u8 | SubmittedAtUnix i64             (191 + P + 4N bytes)
// The flags are written 0 or 1 and read leniently: any non-zero byte is true (so a stored 2
// reads as true and is written back as 1). The codec checks no id, time or proof type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/challenge.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kChallengeFixedBytes = 240;
inline constexpr size_t kProofFixedBytes = 191;
inline constexpr size_t kMaxProofTypeBytes = 64;
inline constexpr size_t kMaxChallengePublicKeyBytes = 65;
inline constexpr size_t kMaxLeafIndices = 8;
// Where the Expired flag sits in a challenge value.
inline constexpr size_t kChallengeExpiredOffset = 129;

struct Proof {
  uint16_t SchemaVersion = 0;
  Hash ChallengeID{};
  uint32_t MinerID = 0;
  Hash IntentID{};
  std::string ProofType;
  Hash ShardHash{};
  uint64_t ShardSize = 0;
  Hash SectorCommitment{};
  uint32_t LeafSize = 0;
  std::vector<uint32_t> LeafIndices;
  Hash ProofHash{};
  bool Success = false;
  int64_t SubmittedAtUnix = 0;

  bool operator==(const Proof&) const = default;
};

// Where the Success flag sits in the value of `p`.
inline size_t ProofSuccessOffset(const Proof& p) {
  return 182 + p.ProofType.size() + 4 * p.LeafIndices.size();
}

// Errors, in this order: "challenge public key length %d exceeds %d",
// "challenge proof type length %d exceeds %d", "challenge asks for %d leaves, above the %d cap".
core::Result<core::Bytes> EncodeChallenge(const Challenge& c);
// Errors: "challenge schema version %d, want %d", the three cap errors (each before the bytes
// it governs), "truncated canonical value", "challenge value has trailing bytes".
core::Result<Challenge> DecodeChallenge(core::ByteView value);

// Errors, in this order: "proof type length %d exceeds %d",
// "proof carries %d leaves, above the %d cap".
core::Result<core::Bytes> EncodeProof(const Proof& p);
// Errors: "proof schema version %d, want %d", the two cap errors, "truncated canonical value",
// "proof value has trailing bytes".
core::Result<Proof> DecodeProof(core::ByteView value);

}  // namespace zelk::storage
