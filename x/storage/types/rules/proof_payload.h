// ProofPayload: the fixed-size form of a proof submission, every hash exactly 32 bytes.
// LeafIndices, LeafHashes, LeafPayloads and MerklePaths run side by side, one entry per
// sampled leaf. LeafPayloads hold the raw leaf bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

struct ProofPayload {
  Hash ShardHash{};
  core::Bytes Proof;  // not read by the proof rules
  std::string ProofType;
  Hash ChallengeHash{};
  core::Bytes MinerPublicKey;  // not read by the proof rules
  uint64_t ShardSize = 0;
  Hash SectorCommitment{};
  Hash MinerSeal{};  // all zero when the submission carries no seal
  uint32_t LeafSize = 0;
  std::vector<uint32_t> LeafIndices;
  std::vector<Hash> LeafHashes;
  std::vector<core::Bytes> LeafPayloads;
  std::vector<std::vector<Hash>> MerklePaths;
  Hash ProofHash{};
};

}  // namespace zelk::storage
