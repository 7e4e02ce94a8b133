// Registration of the miner on the chain: make sure the chain holds a miner record for the key
// with at least the declared stake, registering or topping up through the transaction client.
#pragma once

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/core/tx_client.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"

namespace zelk::miner {

inline constexpr std::string_view kMsgRegisterMinerTypeURL = "/zelk.storage.MsgRegisterMiner";

// 0 when either is missing or target <= current; otherwise target - current.
core::BigInt StakeTopUpDelta(const core::BigInt* target, const core::BigInt* current);

// The registration message with `stake` as its amount: signer = the miner's bech32 address,
// its endpoint, declared capacity and public key.
core::Result<TxMessage> RegisterMinerMessage(const Miner& m, const core::BigInt& stake);

// Reads GET /miners/<addressHex> and acts on it: 404 or status "exited" registers with the full
// target stake (m.stake_units); "active" at or above the target does nothing; any other status
// below the target tops up the difference. Errors: "read miner record: %w", "decode miner
// record: %w", "read miner record: HTTP %d", and the transaction client's errors as they are.
core::Status EnsureRegistered(Miner& m, const Context& ctx);

}  // namespace zelk::miner
