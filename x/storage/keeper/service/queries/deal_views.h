// The views of the deal side: an intent with its segments, shard assignments and fee release
// tranches; an intent's receipts; an upload session; and the compact intent and commit
// progress records. The builders only read, reading on demand and caching nothing.
#pragma once

#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_receipt.h"
#include "x/storage/types/records/state_session.h"

namespace zelk::storage::keeper {

// Fails with a segment, commit summary or tranche read's error, "intent %x missing segment
// row %d" or "intent %x missing release tranche %d". An intent whose storage is closed
// (terminating or deleted) has its segments and tranches up to the first one its closing
// removed, and no failure for the missing ones.
core::Result<IntentView> intentView(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                    const Intent& intent);
// Slot order (segment, then shard position); fails only with a receipt read's error.
core::Result<std::vector<MinerReceipt>> receiptViews(const Keeper& k, chain::Context& ctx,
                                                     const Hash& intent_id, const Intent& intent);
// The view of the receipt stored at `slot` (below the intent's SegmentCount x 6).
MinerReceipt receiptView(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                         const Intent& intent, uint16_t slot, const Receipt& receipt);
UploadSessionView sessionView(const Hash& session_id, const UploadSession& session);

IntentInfoView intentInfoView(const Intent& intent);
CommitSummaryView commitSummaryView(const CommitSummary& summary);

}  // namespace zelk::storage::keeper
