// The ERC-20 transfer call of a token transfer.
#pragma once

#include <array>
#include <cstdint>

#include "platform/chain/evm_keeper.h"
#include "platform/chain/int.h"
#include "platform/core/bytes.h"

namespace zelk::agentkey {

// The first 4 bytes of Keccak-256("transfer(address,uint256)").
inline constexpr std::array<uint8_t, 4> kTransferSelector = {0xa9, 0x05, 0x9c, 0xbb};

// The 68 bytes of transfer(to, amount); `amount` must be in [0, 2^256).
core::Bytes TransferCallData(const chain::EvmAddress& to, const chain::Int& amount);

}  // namespace zelk::agentkey
