// The proof a correct prover sends for a challenge, built from the challenged shard's leaves
// (the shard cut at the challenge's leaf size): each challenged leaf with its hash and its
// Merkle path, and the proof hash. For the keeper's tests and benchmarks.
#pragma once

#include <vector>

#include "platform/core/bytes.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/types/rules/challenge.h"

namespace zelk::storage::keeper::testing {

// `leaves` must hold every leaf of the shard; a challenged index beyond them is a fault of the
// caller (checked).
ProofSubmission ProofAnswer(const Challenge& c, const std::vector<core::Bytes>& leaves);

}  // namespace zelk::storage::keeper::testing
