// The module's two money ledgers, its tokenomics recipients and the money primitives every
// economics operation moves coins with.
//
//   0xA2        RewardPools    five amounts of settled money awaiting a recipient
//   0xA7        EmissionPools  four amounts of genesis-funded emission not yet released
//   0xA8 0x01   foundation recipient, bech32 text
//   0xA8 0x02   retrieval recipient, bech32 text
//   0xA8 0x03   airdrop recipient, bech32 text
//   0xA8 0x04   tokenomics-initialised marker, the byte 0x01
//
// The coins behind both ledgers lie in the module accounts "storagev2" and
// "storagev2_fee_pool" together; the solvency report balances them as one.
#pragma once

#include "platform/chain/coins.h"
#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_emission_pools.h"
#include "x/storage/types/records/state_pools.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// An absent amount as zero.
inline core::BigInt intOrZero(const Amount& a) { return a ? *a : core::BigInt(0); }

// The stored pools; five set zeros while none are stored; the decoder's error.
core::Result<RewardPools> GetRewardPools(const Keeper& k, chain::Context& ctx);
// Encodes and writes; an encoding error is given back and nothing is written.
core::Status SetRewardPools(const Keeper& k, chain::Context& ctx, const RewardPools& pools);
// The stored emission pools; four set zeros while none are stored.
core::Result<EmissionPools> GetEmissionPools(const Keeper& k, chain::Context& ctx);
// As GetEmissionPools; "emission pools ledger is not initialized" while none are stored.
core::Result<EmissionPools> RequireEmissionPools(const Keeper& k, chain::Context& ctx);
core::Status SetEmissionPools(const Keeper& k, chain::Context& ctx, const EmissionPools& pools);

// The text stored under a recipient key; empty when absent.
core::Result<std::string> tokenomicsAddress(const Keeper& k, chain::Context& ctx,
                                            core::ByteView key);

// One coin of the fee denomination; empty for an amount of zero or less, which moves nothing.
core::Result<chain::Coins> escrowCoinsInt(const Keeper& k, const core::BigInt& amount);
// A positive amount from "storagev2" to `recipient`, the bank's error unchanged; an amount of
// zero or less moves nothing and succeeds.
core::Status payOutInt(const Keeper& k, chain::Context& ctx, const Address& recipient,
                       const core::BigInt& amount);
// The fee sink: the account of twenty zero bytes, through its bech32 text. It receives the
// early-termination fees; its coins leave the circulating supply in effect but are counted by
// the bank as any account's.
core::Result<Address> feeSinkAddress();

// The bank, or "bank keeper is not wired".
core::Result<chain::BankKeeper*> requireBank(const Keeper& k);

}  // namespace zelk::storage::keeper
