/*
 * Maps the rule rejection reasons to their identities and texts through one constant table. A
 * failing rule calls RulesFail, which wraps the error RulesError builds here; KindOf and TextOf
 * read the same table, so identity, template and finished error come from a single row. Callers
 * compare errors by identity, which leaves the wording for people to read.
 */
#include "x/storage/types/rules/errors.h"

#include <array>

#include "platform/core/error_template.h"

namespace zelk::storage {
namespace {

using R = core::ReasonText<RulesReason>;

// Each row pairs an enum value with its template, and the rows follow the enum's order. The enum
// numbers its members implicitly from 1, so inserting a reason in the middle shifts the numbers of
// those after it. The count and order of placeholders in a template must agree with the arguments
// at the places that raise the reason.
constexpr core::ReasonTable kReasons{
    kRulesCodespace,
    std::array{
        R{RulesReason::kChainIdLength, "chain id must be 1..64 bytes"},
        R{RulesReason::kLeafSizeZero, "leaf size must be positive"},
        R{RulesReason::kMerkleEmptyLeafSet, "merkle path: empty leaf set"},
        R{RulesReason::kMerkleLeafIndexRange, "merkle path: leaf index %d out of range [0,%d)"},
        R{RulesReason::kReceiptCount, "receipt count %d outside 1..%d"},
        R{RulesReason::kReceiptSegmentRange, "segment %d outside 0..%d"},
        R{RulesReason::kReceiptShardRange, "shard %d outside 0..%d"},
        R{RulesReason::kDuplicateReceiptSlot, "duplicate receipt slot"},
        R{RulesReason::kReceiptSlotRange, "receipt slot %d outside 0..%d"},
        R{RulesReason::kChallengeGeometry, "challenge geometry: leaf size %d shard size %d"},
        R{RulesReason::kChallengeLeafCount, "challenge leaf count %d outside [1,%d]"},
        R{RulesReason::kChallengeSlot, "challenge slot %d exceeds uint16 receipt slot space"},
        R{RulesReason::kChallengeNonceOverflow,
          "challenge nonce overflow: seed %d assignment slot %d"},
        R{RulesReason::kChallengeDeadline, "challenge deadline: seconds %d now %d"},
        R{RulesReason::kProbeGeometry, "retrieval probe geometry: leaf size %d shard size %d"},
        R{RulesReason::kProbeLeafCount, "retrieval probe leaf count %d outside [1,%d]"},
        R{RulesReason::kProbeSlot, "retrieval probe slot %d exceeds uint16 receipt slot space"},
        R{RulesReason::kProbePublicKeyLength, "retrieval probe public key length %d exceeds %d"},
        R{RulesReason::kProbeDeadline, "retrieval probe deadline: seconds %d now %d"},
        R{RulesReason::kProofShardMismatch, "proof shard mismatch"},
        R{RulesReason::kProofShardSizeMismatch, "proof shard size mismatch"},
        R{RulesReason::kProofSectorCommitmentMismatch, "proof sector commitment mismatch"},
        R{RulesReason::kProofMinerSealMismatch, "proof miner seal mismatch"},
        R{RulesReason::kChallengeSealMismatch, "challenge miner seal does not match commitment"},
        R{RulesReason::kProofLeafSizeMismatch, "proof leaf size mismatch"},
        R{RulesReason::kProofTypeMismatch, "proof type mismatch"},
        R{RulesReason::kProofChallengeHashMismatch, "proof challenge hash mismatch"},
        R{RulesReason::kNoSampledLeaves, "challenge has no sampled leaves"},
        R{RulesReason::kTooManySampledLeaves, "challenge asks for %d leaves, above the %d cap"},
        R{RulesReason::kSampleCountAboveCap, "challenge sample_count %d is above the %d cap"},
        R{RulesReason::kProofSampleCountMismatch, "proof sample count mismatch"},
        R{RulesReason::kProofLeafChallengeMismatch, "proof leaf challenge mismatch"},
        R{RulesReason::kProofPathTooLong,
          "proof leaf %d merkle path has %d entries, above the %d cap"},
        R{RulesReason::kProofLeafPayloadLengthMismatch, "proof leaf payload length mismatch"},
        R{RulesReason::kProofLeafPayloadHashMismatch, "proof leaf payload hash mismatch"},
        R{RulesReason::kInvalidMerkleProof, "invalid merkle proof"},
        R{RulesReason::kProofHashMismatch, "proof hash mismatch"},
        R{RulesReason::kInvalidTaskId, "invalid task ID"},
    }};

}  // namespace

core::ErrorKind KindOf(RulesReason reason) { return kReasons.Kind(reason); }

// Returns the raw template with its placeholders still in it, so "receipt count %d outside 1..%d"
// comes back unfilled.
std::string_view TextOf(RulesReason reason) { return kReasons.Text(reason); }

// Arguments arrive as text even for %d, so callers convert numbers first. For kChallengeLeafCount,
// "1048577" and "1048576" give "challenge leaf count 1048577 outside [1,1048576]". The views often
// point into temporary strings that end with the caller's return statement, so they must not be
// kept beyond it.
core::Error RulesError(RulesReason reason, std::initializer_list<std::string_view> args) {
  return kReasons.Make(reason, args);
}

}  // namespace zelk::storage
