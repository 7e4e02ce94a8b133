// Test helpers of the proving tests: a challenge scripted from its parts, written as the
// gateway's view and as the storage rules' record, and the storage rules' own check of a
// submitted proof against it, with the proof read back from the message alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cmd/zelk-miner/store/shard_store.h"
#include "platform/core/error.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/types/rules/challenge.h"
#include "x/storage/types/rules/miner_seal.h"
#include "x/storage/types/rules/proof_payload.h"
#include "x/storage/types/rules/shard_hash.h"
#include "x/storage/types/rules/storage_proof.h"

namespace zelk::miner::testing {

// Shard bytes that differ at every position of a leaf and between shards.
inline std::string ShardBytes(size_t size, uint8_t seed) {
  std::string out(size, '\0');
  uint32_t x = 0x9e3779b9u * (seed + 1u);
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

inline storage::Hash HashOf(std::string_view label) { return core::Sha256(core::AsBytes(label)); }

inline std::string Hex(const storage::Hash& h) { return core::HexEncode(h); }

// One challenge for a stored shard. Its commitment and seal are computed from the bytes at the
// challenge's leaf size, its shard hash at 4096 bytes, as the chain derives them.
struct ScriptedChallenge {
  std::string label;  // makes the ids
  std::string shard;
  int32_t leaf_size = 4096;
  std::vector<int32_t> leaf_indices = {0};
  int32_t leaf_index = 0;
  uint64_t nonce = 7;
  int64_t deadline_unix = 0;
  bool expired = false;
  bool sealed = true;
  int32_t sample_count = 0;
  std::string proof_type;  // empty: "merkle-por"
  storage::Address miner{};

  storage::Hash ChallengeID() const { return HashOf("challenge/" + label); }
  storage::Hash IntentID() const { return HashOf("intent/" + label); }
  storage::Hash ShardHash() const { return storage::ShardHash(core::AsBytes(shard)); }
  storage::Hash ChallengeHash() const { return HashOf("challenge-hash/" + label); }
  storage::Hash Commitment() const {
    return *storage::SectorCommitment(core::AsBytes(shard), static_cast<uint32_t>(leaf_size));
  }
  storage::Hash Seal() const {
    return sealed ? storage::MinerSeal(Commitment(), miner) : storage::Hash{};
  }

  storage::ChallengeView View() const {
    storage::ChallengeView v;
    v.ChallengeId = Hex(ChallengeID());
    v.IntentId = Hex(IntentID());
    v.ShardHash = Hex(ShardHash());
    v.Nonce = nonce;
    v.DeadlineUnix = deadline_unix;
    v.Expired = expired;
    v.ProofType = proof_type;
    v.ChallengeHash = Hex(ChallengeHash());
    v.MinerPublicKey = "0x02" + std::string(64, 'a');
    v.ShardSize = static_cast<int64_t>(shard.size());
    v.SectorCommitment = Hex(Commitment());
    v.MinerSeal = sealed ? Hex(Seal()) : "";
    v.LeafSize = leaf_size;
    v.LeafIndex = leaf_index;
    v.LeafIndices = leaf_indices;
    v.SampleCount = sample_count;
    return v;
  }

  // The record the chain holds for this challenge.
  storage::Challenge Record() const {
    storage::Challenge c;
    c.ChallengeID = ChallengeID();
    c.IntentID = IntentID();
    c.ShardHash = ShardHash();
    c.ShardSize = shard.size();
    c.Nonce = nonce;
    c.ProofType = proof_type.empty() ? "merkle-por" : proof_type;
    c.ChallengeHash = ChallengeHash();
    c.SectorCommitment = Commitment();
    c.MinerSeal = Seal();
    c.LeafSize = static_cast<uint32_t>(leaf_size);
    if (leaf_indices.empty()) {
      c.LeafIndices = {static_cast<uint32_t>(leaf_index)};
    } else {
      for (int32_t i : leaf_indices) c.LeafIndices.push_back(static_cast<uint32_t>(i));
    }
    c.SampleCount = static_cast<uint32_t>(sample_count);
    return c;
  }
};

// Stores the challenged shard under the challenge's intent id and shard hash.
inline core::Status PutChallengeShard(ShardStore& store, const ScriptedChallenge& c) {
  return store.PutShard(Hex(c.IntentID()), Hex(c.ShardHash()), core::AsBytes(c.shard));
}

// A 32-byte field of a submission; all zero (never matching) when it is not 32 bytes.
inline storage::Hash Fixed(const core::Bytes& b) {
  storage::Hash h{};
  if (b.size() == h.size()) std::copy(b.begin(), b.end(), h.begin());
  return h;
}

// The proof as the chain reads it from the message.
inline storage::ProofPayload PayloadOf(const storage::ProofSubmission& s) {
  storage::ProofPayload p;
  p.ShardHash = Fixed(s.ShardHash);
  p.Proof = s.Proof;
  p.ProofType = s.ProofType;
  p.ChallengeHash = Fixed(s.ChallengeHash);
  p.MinerPublicKey = s.MinerPublicKey;
  p.ShardSize = s.ShardSize;
  p.SectorCommitment = Fixed(s.SectorCommitment);
  p.MinerSeal = s.MinerSeal.empty() ? storage::Hash{} : Fixed(s.MinerSeal);
  p.LeafSize = s.LeafSize;
  p.LeafIndices = s.LeafIndices;
  for (const auto& h : s.LeafHashes) p.LeafHashes.push_back(Fixed(h));
  p.LeafPayloads = s.LeafPayloadsBase64;
  for (const auto& path : s.MerklePaths) {
    auto& out = p.MerklePaths.emplace_back();
    for (const auto& n : path.Nodes) out.push_back(Fixed(n));
  }
  p.ProofHash = Fixed(s.ProofHash);
  return p;
}

// The storage rules' verdict on `msg` as the answer to `c` by `miner`, with the message's
// challenge id checked too.
inline core::Status CheckSubmittedProof(const storage::MsgSubmitProof& msg,
                                        const ScriptedChallenge& c,
                                        const storage::Address& miner) {
  if (Fixed(msg.ChallengeId) != c.ChallengeID()) return core::Fail("challenge id differs");
  if (!msg.Proof) return core::Fail("message carries no proof");
  return storage::ValidateStorageProof(c.Record(), PayloadOf(*msg.Proof), miner);
}

}  // namespace zelk::miner::testing
