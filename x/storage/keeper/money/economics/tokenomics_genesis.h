// The genesis step of the tokenomics: funds the four emission pools from one funding account,
// pays the airdrop and records the recipients, once per chain.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

// Does nothing when the marker 0xA8 0x04 is stored. Otherwise, in a branch written only at
// its end: the four pools from the funding source to "storagev2", the airdrop from the funding
// source to its recipient, the emission pools ledger, the three recipients and the marker.
// Errors: "tokenomics: bank keeper not wired", "tokenomics: funding source: %w",
// "tokenomics: foundation recipient: %w", "tokenomics: retrieval recipient: %w",
// "tokenomics: airdrop recipient: %w", "tokenomics: negative funding amount %s",
// "tokenomics: fund emission pools: %w", "tokenomics: pay airdrop: %w",
// "tokenomics: write emission pools ledger: %w".
core::Status InitTokenomics(const Keeper& k, chain::Context& ctx, const Tokenomics& t);

}  // namespace zelk::storage::keeper
