// Challenge: the stored record of one storage challenge or retrieval probe, as the storage
// rules fill and read it. Its stored binary form and key belong to the state records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr std::string_view kProofTypeMerklePor = "merkle-por";
inline constexpr std::string_view kProofTypeRetrievalProbe = "retrieval-probe";

struct Challenge {
  uint16_t SchemaVersion = 0;
  Hash ChallengeID{};
  Hash IntentID{};
  uint32_t MinerID = 0;
  uint16_t SegmentIndex = 0;
  uint8_t ShardIndex = 0;
  Hash ShardHash{};
  uint64_t ShardSize = 0;
  uint64_t Nonce = 0;
  int64_t DeadlineUnix = 0;
  bool Expired = false;
  std::string ProofType;  // empty when not set
  Hash ChallengeHash{};   // all zero when not set
  core::Bytes MinerPublicKey;
  Hash SectorCommitment{};
  Hash MinerSeal{};  // all zero when there is no seal
  uint32_t LeafSize = 0;
  std::vector<uint32_t> LeafIndices;
  uint32_t SampleCount = 0;  // 0 when not set

  bool operator==(const Challenge&) const = default;
};

}  // namespace zelk::storage
