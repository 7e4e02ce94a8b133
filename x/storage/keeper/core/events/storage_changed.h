// The typed event of a change the keeper makes on its own (automatic finalisation, the expiry
// and reopening of challenges and tasks at the end of a block): "ostrel.storage_changed" with
// the encoded StorageChangedDetail beside its readable attributes (x/storage/types/peer). The
// actor is always the storage module account's bech32 address; the event is appended to the
// context's event list, so inside a branch it reaches the block only with the branch.
//
// Operations in use: "autoFinalize" (domain "deal", the owner's bech32 text as counterparty),
// "expireChallenge" ("proof"), "expireDeleteTask", "expireRepairTask", "reopenRepairTask"
// ("repair").
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// The facts of one change. `miner_id` is the 32-byte miner name: the miner number big-endian
// in the first four bytes (MinerIdBytes), all zero when no miner is concerned.
struct StorageChangedFacts {
  std::string_view operation;
  Amount amount;  // absent counts as 0; must lie in 0 .. 2^256 - 1
  std::string_view domain;
  std::string_view counterparty;
  Hash subject_id{};
  Hash intent_id{};
  Hash miner_id{};
  uint32_t receipt_count = 0;
  uint32_t result_count = 0;
};

// Appends the event. Errors, and then nothing is emitted: "storage event amount is outside
// uint256"; "encode automatic storage event detail: %w".
core::Status emitStorageChanged(const Keeper& k, chain::Context& ctx,
                                const StorageChangedFacts& facts);

}  // namespace zelk::storage::keeper
