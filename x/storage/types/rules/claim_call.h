// The mining reward claim as the storage precompile (0x…0a03) receives it from the EVM: the
// call data of claimMiningRewards(), which is its 4-byte selector 0x9a983025 (the first 4 bytes
// of Keccak-256("claimMiningRewards()")) and nothing more, sent by the claiming miner. The
// answer is the ABI encoding of (uint256 claimed, uint256 claimable).
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr std::array<uint8_t, 4> kClaimMiningRewardsSelector = {0x9a, 0x98, 0x30, 0x25};

// No error for exactly the claim's call data. Errors: "storage precompile: call data of %d
// bytes has no method selector", "storage precompile: unknown method %x",
// "storage precompile: claimMiningRewards takes no arguments, got %d bytes".
core::Status ParseClaimMiningRewardsCall(core::ByteView input);
// Two 32-byte big-endian words; "storage precompile: amount %s outside uint256" otherwise.
core::Result<core::Bytes> EncodeClaimMiningRewardsAnswer(const core::BigInt& claimed,
                                                         const core::BigInt& claimable);

}  // namespace zelk::storage
