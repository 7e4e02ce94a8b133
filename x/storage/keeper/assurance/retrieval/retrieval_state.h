// A miner's retrieval record under 0xAE | miner id u32 (5 bytes): the window of probes
// assigned and missed, the judged quality, the bad-window count, the suspension and the
// slashing totals; and the accounting of probes assigned and answered. A missing record reads
// as the fresh one {SchemaVersion 2, MinerID}.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/records/state_receipt.h"
#include "x/storage/types/records/state_retrieval.h"
#include "x/storage/types/rules/challenge.h"

namespace zelk::storage::keeper {

// "miner record is invalid" for id 0; the decoder's; "miner record is invalid: retrieval
// miner ID %d does not match key %d". Absent: a zero record, found false.
core::Result<Found<RetrievalState>> GetRetrievalState(const Keeper& k, chain::Context& ctx,
                                                      uint32_t miner_id);
// "miner record is invalid" for MinerID 0; the encoder's.
core::Status SetRetrievalState(const Keeper& k, chain::Context& ctx, const RetrievalState& s);

// One probe of `epoch_index` stored for the miner: opens its first window, restarts the
// per-epoch count in a new epoch. "retrieval probe counter overflow" at a full counter.
core::Status recordRetrievalProbeAssigned(const Keeper& k, chain::Context& ctx,
                                          uint32_t miner_id, uint64_t epoch_index);
// An answered probe: one success and the bytes its sampled leaves cover, saturating.
core::Status recordRetrievalProbeSuccess(const Keeper& k, chain::Context& ctx,
                                         const Challenge& probe);

// Why an expired probe is not the miner's miss, or empty for a real miss: "miner_not_active",
// "storage_outage", "never_proven", "intent_not_active", "receipt_missing",
// "receipt_reassigned", "receipt_replaced", tested in that order.
std::string_view retrievalProbeVoidReason(bool intent_found, bool receipt_found, int64_t now,
                                          const Challenge& probe, const Miner& miner,
                                          const RetrievalState& state, const Intent& intent,
                                          const Receipt& receipt);
// An expired, unanswered probe: emits "ostrel.storage_retrieval_probe_void" with the reason
// and writes nothing, or counts one miss (opening the window at the current epoch when none is
// open) and emits "ostrel.storage_retrieval_probe_missed". Gives whether the miss was counted
// against the miner. "miner not found"; the readers'.
core::Result<bool> recordRetrievalProbeMiss(const Keeper& k, chain::Context& ctx,
                                            const Challenge& probe);

// The bytes leaf `index` of a shard of `shard_size` bytes covers at `leaf_size` bytes a leaf:
// the leaf size, the rest of the shard for the last leaf, 0 past the end or for leaf size 0.
uint64_t LeafBytesCovered(uint64_t shard_size, uint32_t leaf_size, uint32_t index);

}  // namespace zelk::storage::keeper
