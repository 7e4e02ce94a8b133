// MsgSubmitProof: a miner's answer to a storage challenge or a retrieval probe. A checked
// answer credits the miner (a storage proof resets its consecutive failures; a probe counts in
// its retrieval record), records the Proof and closes the challenge. A refused answer changes
// nothing, so the miner may answer again until the deadline.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/proof_payload.h"

namespace zelk::storage::keeper {

// The fixed-size payload of a submission. Errors, around "proof record is invalid": "%s is %d
// bytes, want 32" naming shard_hash, challenge_hash, sector_commitment, proof_hash,
// leaf_hashes[%d] or merkle_paths[%d][%d]; "miner_seal is %d bytes, want 0 or 32".
core::Result<ProofPayload> proofPayloadFromProto(const ProofSubmission& submission);

// Errors, in this order: "proof record is invalid" (no proof), "challenge record is invalid"
// (an id of another length than 32), "proof signer is not the challenged miner", the readers',
// "challenge not found", "challenge is expired or past its deadline", "challenge already
// answered", the payload's, "storage proof verification failed: %v", and the writers'.
core::Result<MsgSubmitProofResponse> SubmitProof(const Keeper& k, chain::Context& ctx,
                                                 const MsgSubmitProof& msg);

}  // namespace zelk::storage::keeper
