// The mining reward claim as the storage precompile (0x…0a03) receives it from the EVM: the
// call data of claimMiningRewards(), which is its 4-byte selector 0x9a983025 (the first 4 bytes
// of Keccak-256("claimMiningRewards()")) and nothing more, sent by the claiming miner. The
// answer is the ABI encoding of (uint256 claimed, uint256 claimable).
#pragma once

#include <array>
#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/base/keeper.h"
#include "x/storage/keeper/economics/mining_rewards.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

inline constexpr std::array<uint8_t, 4> kClaimMiningRewardsSelector = {0x9a, 0x98, 0x30, 0x25};

// No error for exactly the claim's call data. Errors: "storage precompile: call data of %d
// bytes has no method selector", "storage precompile: unknown method %x",
// "storage precompile: claimMiningRewards takes no arguments, got %d bytes".
core::Status ParseClaimMiningRewardsCall(core::ByteView input);
// Two 32-byte big-endian words; amounts outside 0 .. 2^256 - 1 are refused.
core::Result<core::Bytes> EncodeClaimMiningRewardsAnswer(const ClaimMiningRewardsResult& r);
// Checks the call data, runs ClaimMiningRewardsEVM for `caller` on `ctx` (whose branch the EVM
// drops on an error) and gives the encoded answer.
core::Result<core::Bytes> RunClaimMiningRewardsCall(const Keeper& k, chain::Context& ctx,
                                                    const Address& caller, core::ByteView input);

}  // namespace zelk::storage::keeper
