// The working set of one batch commit: the intent's records that its slots change, read from
// the store once and written back once (FlushCommitWork), so that each committed slot costs
// its own rows and not a re-read and re-write of the intent, its summary, its segments, its
// miners and its aggregates.
//
// Slots commit in order against the working copies, so each sees what the slots before it
// changed, exactly as if every slot had been written on its own. The work serves one batch
// in one branch of the store; after an error it no longer matches the store and is dropped
// with the branch.
#pragma once

#include <map>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/records/state_receipt.h"
#include "x/storage/types/records/state_segment.h"
#include "x/storage/types/rules/hash.h"
#include "x/storage/types/rules/receipt_tree.h"

namespace zelk::storage::keeper {

struct CommitWork {
  Hash intent_id{};
  Intent intent;
  CommitSummary summary;
  // The receipt tree of the stored receipts, then of each slot committed.
  ReceiptTree tree;
  // Working copies, read on first use.
  std::map<uint16_t, SegmentState> segments;
  std::map<uint16_t, std::map<uint16_t, Receipt>> segment_receipts;  // by segment, then slot
  std::map<uint32_t, MinerIntentAggregate> aggregates;
  std::map<uint32_t, Miner> miners;
  std::map<core::Bytes, ShardRef> shard_refs;  // by shard reference key
};

// Reads the intent, its commit summary and its receipts. Errors: "intent %x not found",
// "commit summary for %x not found", "commit summary shape does not match intent geometry",
// the receipt readers' and the receipt tree's.
core::Result<CommitWork> LoadCommitWork(const Keeper& k, chain::Context& ctx,
                                        const Hash& intent_id);

// Writes back every record of the work: the intent, the summary, the segments, the aggregates,
// the miners (through the registry) and the shard references.
core::Status FlushCommitWork(const Keeper& k, chain::Context& ctx, const CommitWork& work);

// The working copies, read through the work once. Errors: "segment %d not found", "miner
// intent aggregate not found", "miner record is invalid".
core::Result<SegmentState*> workSegment(const Keeper& k, chain::Context& ctx, CommitWork& work,
                                        uint16_t segment);
core::Result<MinerIntentAggregate*> workAggregate(const Keeper& k, chain::Context& ctx,
                                                  CommitWork& work, uint32_t miner_id);
core::Result<Miner*> workMiner(const Keeper& k, chain::Context& ctx, CommitWork& work,
                               uint32_t miner_id);

}  // namespace zelk::storage::keeper
