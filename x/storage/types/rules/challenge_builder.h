// Derivation of storage challenges and retrieval probes from an active receipt.
//
// receipt slot := SegmentIndex * 6 + ShardIndex (must fit 16 bits)
// leaf count   := ceil(shard size / leaf size), at most 2^20
// draw text    := hex(IntentId) hex(ShardHash), 128 characters
// challenge id := SHA-256 of "ostrel/storage/challenge" (24) | seed u64 | IntentId (32) |
//                 MinerID u32 | SegmentIndex u16 | receipt slot u16 | assignment slot u64
// probe id     := SHA-256 of "ostrel/storage/retrieval-probe" (30) | epoch u64 | seed u64 |
//                 IntentId (32) | MinerID u32 | SegmentIndex u16 | ShardIndex u16 |
//                 ActiveSeq u64
// challenge hash := SHA-256 of the text hex(ChallengeID) ":" hex(ShardHash)
#pragma once

#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/active_receipt.h"
#include "x/storage/types/rules/challenge.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr uint64_t kMaxChallengeLeafCount = 1u << 20;
inline constexpr size_t kMaxProbePublicKeyLength = 65;

// A "merkle-por" challenge record (schema version 2), or the first failing check's error.
[[nodiscard]] core::Result<Challenge> BuildChallenge(const ActiveReceipt& receipt,
                                                     const Address& miner_address,
                                                     core::ByteView miner_public_key,
                                                     uint32_t leaf_size, uint64_t shard_size,
                                                     uint64_t seed, uint64_t assignment_slot,
                                                     int64_t deadline_seconds, int64_t now);

// A "retrieval-probe" record (schema version 2), or the first failing check's error.
[[nodiscard]] core::Result<Challenge> BuildRetrievalProbe(
    const ActiveReceipt& receipt, const Address& miner_address, core::ByteView miner_public_key,
    uint32_t leaf_size, uint64_t shard_size, uint64_t epoch_index, uint64_t seed,
    int64_t deadline_seconds, int64_t now);

}  // namespace zelk::storage
