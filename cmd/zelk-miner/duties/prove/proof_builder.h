// The proof of one storage challenge: the challenged leaves of the stored shard with their
// hashes and Merkle paths at the challenge's leaf size, the proof hash, and the same check that
// the chain runs on submission (ValidateStorageProof) before anything is sent. The shard is
// hashed once per challenge, as it is read (shard_leaves.h), whatever the number of leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cmd/zelk-miner/core/tx_client.h"
#include "cmd/zelk-miner/store/shard_store.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::miner {

inline constexpr std::string_view kMsgSubmitProofTypeURL = "/zelk.storage.MsgSubmitProof";

// BuildProof could not read the challenged shard from the store ("shard %s not stored: %w").
inline constexpr core::ErrorKind kShardNotReadable{"prove", 1};
// The local check refused the proof because the stored bytes' leaves do not give the sector
// commitment the chain holds: the shard's bytes changed since they were committed.
inline constexpr core::ErrorKind kStoredBytesChanged{"prove", 2};

// The leaf sizes a challenge may name, and the most leaves and leaf indices a proof hashes.
inline constexpr int64_t kMinChallengeLeafSize = 1024;
inline constexpr int64_t kMaxChallengeLeafSize = 1 << 20;
inline constexpr int64_t kMaxChallengeLeafCount = 1 << 20;
inline constexpr size_t kMaxChallengeLeafIndices = 64;

// A stored shard, open for reading, by the intent id and shard hash texts of a challenge (the
// shard store's Open: "no such shard %q for intent %q" when it holds none).
using ShardReader =
    std::function<core::Result<OpenShard>(std::string_view intent_id, std::string_view shard_hash)>;

// Who proves: the miner's account as "0x" and 40 hex digits (the seal binds to it) and in
// bech32 (the signer of the message).
struct ProverAccount {
  std::string address_hex;
  std::string address;
};

// The MsgSubmitProof answering `challenge`, or the first failure, in this order:
// "shard %s not stored: %w" (the store's error, or a read error of the file); "challenge names no
// leaf size"; "challenge leaf size %d is outside the accepted range [1024, 1048576]"; "challenge
// would hash %d leaves (limit 1048576): leaf size %d is too small for this shard"; "challenge
// carries %d leaf indices (limit 64)"; for each challenged leaf "leaf index %d out of range [0,
// %d)" or "leaf range out of shard bounds"; "challenge id: %w", "intent id: %w", "shard hash: %w",
// "challenge hash: %w", "miner public key: %w", "sector commitment: %w", "miner seal: %w" for hex
// that does not read; "miner address: %w"; "locally built proof rejected: %w" when the storage
// rules refuse the proof (for instance "challenge asks for 9 leaves, above the 8 cap").
[[nodiscard]] core::Result<storage::MsgSubmitProof> BuildProof(
    const storage::ChallengeView& challenge, const ShardReader& read, const ProverAccount& who);

// The message as one transaction message under kMsgSubmitProofTypeURL.
[[nodiscard]] core::Result<TxMessage> ProofTxMessage(const storage::MsgSubmitProof& msg);

}  // namespace zelk::miner
