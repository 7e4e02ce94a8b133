// The proof hash and the check of a miner's answer to a storage challenge.
//
// ExpectedProofHash := SHA-256 of the text, fields joined by ":":
//   hex(challenge.ChallengeID) ":" challenge.Nonce (decimal) ":" hex(challenge.ChallengeHash)
//   ":" hex(leaf hash) joined by "," ":" base64(leaf payload) joined by ","
//   ":" hex(challenge.SectorCommitment) [":" hex(challenge.MinerSeal) when not all zero]
#pragma once

#include <cstdint>

#include "platform/core/error.h"
#include "x/storage/types/rules/challenge.h"
#include "x/storage/types/rules/hash.h"
#include "x/storage/types/rules/proof_payload.h"

namespace zelk::storage {

inline constexpr uint32_t kMaxProofLeaves = 8;
inline constexpr size_t kMaxProofPathEntries = 20;

Hash ExpectedProofHash(const Challenge& challenge, const ProofPayload& payload);

// No error when the payload answers the challenge for the miner at miner_address; else the
// first failing check's error (plain texts, no code). The caps are checked before the
// hashing they bound.
[[nodiscard]] core::Status ValidateStorageProof(const Challenge& challenge,
                                                const ProofPayload& payload,
                                                const Address& miner_address);

}  // namespace zelk::storage
