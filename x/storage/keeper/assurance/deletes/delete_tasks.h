// The life of a delete task: ensureDeleteTask opens one when a miner's copy of a shard is no
// longer needed (a purged intent: reason 1 "intent_purge"; a repaired slot that moved to
// another miner: reason 2 "miner_drain"), and MsgCompleteDelete is the miner's report that it
// deleted the copy. Completion changes only the task: no fee, stake or counter moves.
//
// CompleteDelete runs the body in a branch written only on success; CompleteDeleteEVM runs it
// on the caller's state (the EVM entry point's caller undoes a failed call).
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_receipt.h"

namespace zelk::storage::keeper {

// A pending task of a new generation for the receipt's miner and shard in `slot`, unless a
// pending task of the same obligation still stands (the slot's receipt gone or held by
// another miner), which is kept. Errors over "delete task is invalid": "invalid delete task
// input", "slot shard identity changed", "known delete generation has no latest index",
// "allocated delete generation already exists"; bare "counter exhausted" and "capacity
// counter overflow"; the readers'.
core::Status ensureDeleteTask(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                              uint16_t slot, const Receipt& receipt, const ShardRef& ref,
                              uint8_t reason, const core::Bytes& shard_cid);

core::Result<MsgCompleteDeleteResponse> CompleteDelete(const Keeper& k, chain::Context& ctx,
                                                       const MsgCompleteDelete& msg);
core::Result<MsgCompleteDeleteResponse> CompleteDeleteEVM(const Keeper& k, chain::Context& ctx,
                                                          const MsgCompleteDelete& msg);
// Errors in the order of the checks: "%w: %v" (task id), "invalid signer: %w", then over
// "delete task state does not allow this operation" "delete task not found", "signer is not
// task miner", "task is terminal", "delete deadline passed", "receipt is still linked to the
// deleting miner", "receipt is still linked to the current delete generation"; over "delete
// task is invalid" "slot shard identity changed", "delete generation is ahead of latest
// index". A completed task answers again with deleted_receipt_count 0 and writes nothing.
core::Result<MsgCompleteDeleteResponse> completeDeleteUncached(const Keeper& k,
                                                               chain::Context& ctx,
                                                               const MsgCompleteDelete* msg);

}  // namespace zelk::storage::keeper
