// The EVM fake's records in its module store (fake_evm_keeper.h has the layout).
#pragma once

#include <optional>

#include "platform/chain/evm_keeper.h"
#include "platform/chain/fakes/fake_evm_keeper.h"
#include "platform/chain/int.h"
#include "platform/chain/store/kv_store.h"

namespace zelk::chain::fakes::evm {

inline constexpr uint8_t kCodePrefix = 0x01;
inline constexpr uint8_t kBalancePrefix = 0x02;
inline constexpr uint8_t kTokenPrefix = 0x03;

// Keccak-256 of "Transfer(address,address,uint256)": the ERC-20 transfer event's first topic.
inline constexpr EvmHash kTransferTopic = {
    0xdd, 0xf2, 0x52, 0xad, 0x1b, 0xe2, 0xc8, 0x9b, 0x69, 0xc2, 0xb0, 0x68, 0xfc, 0x37, 0x8d, 0xaa,
    0x95, 0x2b, 0xa7, 0xf1, 0x63, 0xc4, 0xa1, 0x16, 0x28, 0xf5, 0x5a, 0x4d, 0xf5, 0x23, 0xb3, 0xef};

core::Bytes CodeKey(const EvmAddress& a);
core::Bytes BalanceKey(const EvmAddress& token, const EvmAddress& holder);
core::Bytes TokenKey(const EvmAddress& token);

core::Result<Int> ReadBalance(KVStore& store, core::ByteView key);
// A zero balance deletes the row, so a token's holders are the rows under it.
core::Status PutBalance(KVStore& store, const EvmAddress& token, const EvmAddress& holder,
                        const Int& amount);
core::Result<std::optional<TokenContract>> LoadToken(KVStore& store, const EvmAddress& token);
core::Status PutToken(KVStore& store, const TokenContract& token);

}  // namespace zelk::chain::fakes::evm
