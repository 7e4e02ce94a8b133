// What the storage keeper offers a retrieval module: the live shard copies worth probing
// (one per active receipt, in miner id order and then active sequence), the check of a leaf a
// miner served for one of them, and the retrieval beneficiary's address. They only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/retrieval/types/retrieval_target.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

inline constexpr uint64_t kMaxRetrievalLeafCount = 1u << 20;
inline constexpr size_t kMaxRetrievalPathNodes = 20;

// One live shard copy as a retrieval module reads it (the retrieval module's own record): ids
// as 64 lower-case hexadecimal digits, the sector commitment equal to the shard hash, the leaf
// count ceil(size / leaf).
using RetrievalTarget = ::zelk::retrieval::RetrievalTarget;

// The sum of the miners' ActiveReceipts: an upper bound of the eligible targets. "active index
// invariant is broken: active receipt total overflows uint64".
core::Result<uint64_t> RetrievalTargetCount(const Keeper& k, chain::Context& ctx);
// The target at `position`, or none (a position past the end, an ineligible row, any read
// error); the next row is never tried instead.
std::optional<RetrievalTarget> RetrievalTargetAt(const Keeper& k, chain::Context& ctx,
                                                 uint64_t position);
// No error when `leaf` at `leaf_index` of the target's shard is proven by `path` (64 hex
// digits a node, from the leaf up) against the shard hash, the target still matching the live
// receipt. Errors around the storage module's registered 1101 "invalid request" and 1103
// "intent is not in a valid state for this operation", its 1102 "intent not found", "miner
// not found" and "intent lifecycle transition is invalid: probe target is no longer
// reward-eligible".
core::Status VerifyRetrievalLeaf(const Keeper& k, chain::Context& ctx,
                                 const RetrievalTarget& target, int32_t leaf_index,
                                 core::ByteView leaf, const std::vector<std::string>& path);
// The bech32 text under 0xA8 0x02; empty when none.
core::Result<std::string> RetrievalAddress(const Keeper& k, chain::Context& ctx);

// 32 bytes from hexadecimal text: the decoder's error, or "hash is %d bytes, want 32".
core::Result<Hash> parseProbeHash32(std::string_view text);

}  // namespace zelk::storage::keeper
