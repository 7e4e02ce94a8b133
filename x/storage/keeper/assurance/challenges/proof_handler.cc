/*
 * Takes a miner's answer to a challenge from message to stored outcome. SubmitProof ties the
 * signer to a registered miner and that miner to an open, unanswered challenge, then converts the
 * submission to fixed-width hashes and validates it against the challenge. Only after that does it
 * write: first the credit, then the proof record, then the closed challenge. A submission refused
 * by one of these checks therefore changes no record.
 */
#include "x/storage/keeper/assurance/challenges/proof_handler.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/assurance/challenges/challenge_errors.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/assurance/challenges/proof_state.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/types/records/error_format.h"
#include "x/storage/types/rules/storage_proof.h"

namespace zelk::storage::keeper {

namespace {

// Decides where an accepted proof is credited: this exact type goes to the retrieval record, other
// types to the miner's own counters.
constexpr std::string_view kRetrievalProbeType = "retrieval-probe";

// The width is checked before the copy because the destination is a fixed array. The name goes
// into the error, so 31 bytes for the shard hash give "shard_hash is 31 bytes, want 32".
core::Result<Hash> Hash32Field(const core::Bytes& b, const std::string& name) {
  Hash h{};
  if (b.size() != h.size()) {
    return core::Fail(
        Wrapf(ErrProofInvalid(), "%s is %d bytes, want 32", {name, Dec(b.size())}));
  }
  std::copy(b.begin(), b.end(), h.begin());
  return h;
}

}  // namespace

// Checks the widths of hashes and the seal only. Sizes, leaf indices, payloads and list lengths
// pass through as sent, so a successful conversion does not mean that the proof fits its
// challenge.
core::Result<ProofPayload> proofPayloadFromProto(const ProofSubmission& s) {
  ProofPayload p;
  ASSIGN_OR_RETURN(p.ShardHash, Hash32Field(s.ShardHash, "shard_hash"));
  ASSIGN_OR_RETURN(p.ChallengeHash, Hash32Field(s.ChallengeHash, "challenge_hash"));
  ASSIGN_OR_RETURN(p.SectorCommitment, Hash32Field(s.SectorCommitment, "sector_commitment"));
  ASSIGN_OR_RETURN(p.ProofHash, Hash32Field(s.ProofHash, "proof_hash"));
  if (!s.MinerSeal.empty()) {
    if (s.MinerSeal.size() != 32) {
      return core::Fail(Wrapf(ErrProofInvalid(), "miner_seal is %d bytes, want 0 or 32",
                              {Dec(s.MinerSeal.size())}));
    }
    std::copy(s.MinerSeal.begin(), s.MinerSeal.end(), p.MinerSeal.begin());
  }
  p.Proof = s.Proof;
  p.ProofType = s.ProofType;
  p.MinerPublicKey = s.MinerPublicKey;
  p.ShardSize = s.ShardSize;
  p.LeafSize = s.LeafSize;
  p.LeafIndices = s.LeafIndices;
  for (size_t i = 0; i < s.LeafHashes.size(); ++i) {
    ASSIGN_OR_RETURN(Hash h, Hash32Field(s.LeafHashes[i], "leaf_hashes[" + Dec(i) + "]"));
    p.LeafHashes.push_back(h);
  }
  p.LeafPayloads = s.LeafPayloadsBase64;
  for (size_t j = 0; j < s.MerklePaths.size(); ++j) {
    std::vector<Hash> path;
    const auto& nodes = s.MerklePaths[j].Nodes;
    for (size_t l = 0; l < nodes.size(); ++l) {
      // The error names path and node from zero: "merkle_paths[1][3]" is the fourth node of the
      // second path.
      ASSIGN_OR_RETURN(Hash h, Hash32Field(nodes[l], "merkle_paths[" + Dec(j) + "][" + Dec(l) +
                                                         "]"));
      path.push_back(h);
    }
    p.MerklePaths.push_back(std::move(path));
  }
  return p;
}

core::Result<MsgSubmitProofResponse> SubmitProof(const Keeper& k, chain::Context& ctx,
                                                 const MsgSubmitProof& msg) {
  if (!msg.Proof) return core::Fail(ErrProofInvalid());
  Hash challenge_id{};
  if (msg.ChallengeId.size() != challenge_id.size()) return core::Fail(ErrChallengeInvalid());
  std::copy(msg.ChallengeId.begin(), msg.ChallengeId.end(), challenge_id.begin());
  auto signer = encoding::AccountBytesFromBech32(msg.Signer);
  if (!signer || signer->size() != 20) return core::Fail(ErrProofSignerNotChallenged());
  Address address{};
  std::copy(signer->begin(), signer->end(), address.begin());
  ASSIGN_OR_RETURN(Found<Miner> miner, GetMinerByAddress(k, ctx, address));
  if (!miner.found) return core::Fail(ErrProofSignerNotChallenged());
  ASSIGN_OR_RETURN(Found<Challenge> found, GetChallenge(k, ctx, challenge_id));
  if (!found.found) return core::Fail(ErrChallengeNotFound());
  Challenge& c = found.value;
  if (c.MinerID != miner.value.MinerID) return core::Fail(ErrProofSignerNotChallenged());
  if (c.Expired) return core::Fail(ErrChallengeClosed());
  ASSIGN_OR_RETURN(bool answered, HasProof(k, ctx, challenge_id, miner.value.MinerID));
  if (answered) return core::Fail(ErrChallengeAnswered());
  const int64_t now = ctx.BlockTime();
  // The deadline second itself still counts: with a deadline of 100, a proof at block time 100 is
  // accepted and one at 101 refused. A deadline of zero or less sets no limit.
  if (c.DeadlineUnix > 0 && c.DeadlineUnix < now) return core::Fail(ErrChallengeClosed());
  ASSIGN_OR_RETURN(ProofPayload payload, proofPayloadFromProto(*msg.Proof));
  if (auto valid = ValidateStorageProof(c, payload, miner.value.Address); !valid) {
    return core::Fail(Wrapf(ErrProofVerification(), "%s", {valid.error().Text()}));
  }
  if (c.ProofType == kRetrievalProbeType) {
    RETURN_IF_ERROR(recordRetrievalProbeSuccess(k, ctx, c));
  } else {
    Miner m = std::move(miner.value);
    // The counter stays at the uint64 maximum, since one more would wrap it to 0 and wipe out the
    // miner's successes. The run of failures is reset either way.
    if (m.ProofSuccess != std::numeric_limits<uint64_t>::max()) m.ProofSuccess += 1;
    m.ConsecutiveFailures = 0;
    RETURN_IF_ERROR(SetMiner(k, ctx, m));
    miner.value = std::move(m);
  }
  Proof p;
  p.SchemaVersion = 2;
  p.ChallengeID = challenge_id;
  // What was asked is copied from the stored challenge; only the leaf indices and proof hash come
  // from the submission.
  p.MinerID = c.MinerID;
  p.IntentID = c.IntentID;
  p.ProofType = c.ProofType;
  p.ShardHash = c.ShardHash;
  p.ShardSize = c.ShardSize;
  p.SectorCommitment = c.SectorCommitment;
  p.LeafSize = c.LeafSize;
  p.LeafIndices = payload.LeafIndices;
  p.ProofHash = payload.ProofHash;
  p.Success = true;
  p.SubmittedAtUnix = now;
  RETURN_IF_ERROR(SetProof(k, ctx, p));
  // Expired marks answered challenges as well as overdue ones. Saving through SetChallenge also
  // drops the open and deadline rows and adds the closing row that retention is counted from.
  c.Expired = true;
  RETURN_IF_ERROR(SetChallenge(k, ctx, c));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage.submit_proof", {}}
                              .Add("challenge_id", core::HexEncode(challenge_id))
                              .Add("miner_id", Dec(c.MinerID))
                              .Add("intent_id", core::HexEncode(c.IntentID))
                              .Add("proof_type", c.ProofType));
  MsgSubmitProofResponse resp;
  resp.Accepted = true;
  resp.MinerId = c.MinerID;
  resp.IntentId = core::Bytes(c.IntentID.begin(), c.IntentID.end());
  resp.ChallengeId = core::Bytes(challenge_id.begin(), challenge_id.end());
  return resp;
}

}  // namespace zelk::storage::keeper
