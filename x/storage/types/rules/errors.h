// The rejection reasons of the storage protocol rules, each an identity in the codespace
// "storage/rules" (its number the enum's value) with one exact text. Callers decide by identity
// (core::Error::Is(KindOf(reason))); logs and replies print the text.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr std::string_view kRulesCodespace = "storage/rules";

// The text of each reason, with its verbs filled in the listed order, is in errors.cc.
enum class RulesReason : uint32_t {
  kChainIdLength = 1,          // "chain id must be 1..64 bytes"
  kLeafSizeZero,               // "leaf size must be positive"
  kMerkleEmptyLeafSet,         // "merkle path: empty leaf set"
  kMerkleLeafIndexRange,       // index, leaf count
  kReceiptCount,               // count, maximum
  kReceiptSegmentRange,        // segment, highest segment
  kReceiptShardRange,          // shard, highest shard
  kDuplicateReceiptSlot,       // "duplicate receipt slot"
  kReceiptSlotRange,           // slot, highest slot
  kChallengeGeometry,          // leaf size, shard size
  kChallengeLeafCount,         // leaf count, maximum
  kChallengeSlot,              // slot
  kChallengeNonceOverflow,     // seed, assignment slot
  kChallengeDeadline,          // deadline seconds, now
  kProbeGeometry,              // leaf size, shard size
  kProbeLeafCount,             // leaf count, maximum
  kProbeSlot,                  // slot
  kProbePublicKeyLength,       // length, maximum
  kProbeDeadline,              // deadline seconds, now
  kProofShardMismatch,         // "proof shard mismatch"
  kProofShardSizeMismatch,     // "proof shard size mismatch"
  kProofSectorCommitmentMismatch,
  kProofMinerSealMismatch,
  kChallengeSealMismatch,      // "challenge miner seal does not match commitment"
  kProofLeafSizeMismatch,
  kProofTypeMismatch,
  kProofChallengeHashMismatch,
  kNoSampledLeaves,            // "challenge has no sampled leaves"
  kTooManySampledLeaves,       // leaf count, cap
  kSampleCountAboveCap,        // sample count, cap
  kProofSampleCountMismatch,
  kProofLeafChallengeMismatch,
  kProofPathTooLong,           // leaf index, path entries, cap
  kProofLeafPayloadLengthMismatch,
  kProofLeafPayloadHashMismatch,
  kInvalidMerkleProof,         // "invalid merkle proof"
  kProofHashMismatch,          // "proof hash mismatch"
  kInvalidTaskId,              // "invalid task ID" (alone, or followed by ": " and the detail)
};

// The identity of a reason.
core::ErrorKind KindOf(RulesReason reason);
// The reason's text template.
std::string_view TextOf(RulesReason reason);
// The reason's error, its template filled from `args` (see platform/core/error_template.h).
core::Error RulesError(RulesReason reason, std::initializer_list<std::string_view> args = {});
inline std::unexpected<core::Error> RulesFail(RulesReason reason,
                                              std::initializer_list<std::string_view> args = {}) {
  return std::unexpected(RulesError(reason, args));
}

}  // namespace zelk::storage
