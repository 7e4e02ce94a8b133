// The batch commit of miner-signed shard receipts for one intent, sent by the intent's owner:
// up to 128 rows (miner, segment, shard, shard hash) and one co-signature per miner over the
// digest of that miner's rows. The whole batch is checked against the intent's pinned plan and
// every miner's signature before any slot is written; then each slot that holds no receipt yet
// is committed in ascending slot order (commit_slot.h). Rows for slots that already hold the
// same miner and hash are accepted and change nothing, but their miners must still sign.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

// Emits "ostrel.storage_batch_commit" on success. Checks write nothing; a failing slot commit
// leaves the slots committed before it to the transaction, whose failure drops them all.
core::Result<MsgBatchCommitResponse> BatchCommitStorage(const Keeper& k, chain::Context& ctx,
                                                        const MsgBatchCommit& msg);

}  // namespace zelk::storage::keeper
