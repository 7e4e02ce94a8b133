// Registration, stake top-up and capacity change of a miner: the bodies of MsgRegisterMiner and
// MsgAdjustCapacity. Both make the write-surface check themselves; stake and fees move through
// the economics adapter, records through SetMiner. On an error the message's writes are
// discarded by the framework, fees and escrow included.
//
// The endpoint is stored exactly as sent, since peers read it; nothing in this library dials
// it (every dialer checks a chain-supplied endpoint itself).
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/registry/miners/miner_signer.h"
#include "x/storage/types/records/state_miner.h"

namespace zelk::storage::keeper {

// The status name of messages, events and errors: "active" ... "exited", else "unknown".
std::string_view MinerStatusText(uint8_t status);

// A new miner (id = high-water + 1, status "active"), or a top-up of an active or draining
// miner of the signer. Errors, in this order: the write surface's, "invalid signer: %w",
// "storage economics adapter is unavailable", the policy's, the miner reader's, "miner state
// does not allow this operation: miner status %s cannot register", "miner stake is below the
// minimum: stake %s below minimum %s", "miner capacity is insufficient: capacity %d bytes
// below minimum %d", the public key's (validateMinerPublicKey), the fee charge's, the
// escrow's, the id counter's, SetMiner's.
core::Result<MsgRegisterMinerResponse> RegisterMiner(const Keeper& k, chain::Context& ctx,
                                                     const MsgRegisterMiner& msg);

// The top-up branch of RegisterMiner for `miner`, found for the signer: adds the positive
// stake ("miner stake is below the minimum: top-up amount must be positive"), replaces a
// non-empty endpoint, stores a public key only while none is stored.
core::Result<MsgRegisterMinerResponse> topUpMinerStake(const Keeper& k, chain::Context& ctx,
                                                       const MinerSigner& signer,
                                                       const MsgRegisterMiner& msg,
                                                       const core::BigInt& amount, Miner miner);

// Errors, in this order: the write surface's, "invalid signer: %w", "storage economics adapter
// is unavailable", the miner reader's, "miner not found", "miner is not active: miner status
// %s", the policy's, "miner capacity is insufficient: capacity %d bytes below minimum %d",
// "miner capacity is insufficient: capacity %d below committed bytes %d", the fee charge's,
// SetMiner's.
core::Result<MsgAdjustCapacityResponse> AdjustMinerCapacity(const Keeper& k, chain::Context& ctx,
                                                            const MsgAdjustCapacity& msg);

}  // namespace zelk::storage::keeper
