// The two network-wide counters derived from every miner record, kept in step by SetMiner:
//
//   0xAC  u64, 8 bytes: the network stored-bytes aggregate, the sum of networkMinerWeight;
//         it clamps at 0 and at 2^64 - 1 and is adjusted after the miner write.
//   0xB5  u64, 8 bytes: the audit weight aggregate, the sum of auditCandidateWeight; an
//         underflow or overflow refuses the miner write, before anything is written.
//
// A missing aggregate stays missing until a rebuild (the parameter update rebuilds both, since
// the weights depend on the parameters). Every audit weight error wraps "invalid audit weight
// aggregate".
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_miner.h"

namespace zelk::storage::keeper {

// A generic 8-byte big-endian counter under `key`: present only when exactly 8 bytes.
struct AggregateValue {
  uint64_t value = 0;
  bool present = false;
};
core::Result<AggregateValue> aggregate(const Keeper& k, chain::Context& ctx, core::ByteView key);
core::Status setAggregate(const Keeper& k, chain::Context& ctx, core::ByteView key,
                          uint64_t value);
// current - remove (0 when it would go below), then + add (2^64 - 1 when it would pass it);
// nothing when the counter is not present.
core::Status adjustAggregate(const Keeper& k, chain::Context& ctx, core::ByteView key,
                             uint64_t remove, uint64_t add);
// The network aggregate moved from the old record's weight (when `existed`) to the new one's.
core::Status adjustMinerAggregates(const Keeper& k, chain::Context& ctx, bool existed,
                                   const Params& p, const Miner& old_miner,
                                   const Miner& new_miner);
// The network aggregate recomputed over every decodable miner (undecodable ones and gaps are
// passed over), saturating at 2^64 - 1. Only store errors (gas) fail it.
core::Status RebuildMinerAggregates(const Keeper& k, chain::Context& ctx, const Params& p);

// The audit weight aggregate: absent gives present false; another width than 8 fails with
// "%w: width %d, want 8".
core::Result<AggregateValue> auditWeight(const Keeper& k, chain::Context& ctx);
// As auditWeight, and "%w: aggregate missing" when absent.
core::Result<uint64_t> auditWeightStrict(const Keeper& k, chain::Context& ctx);
// total - remove + add; "%w: underflow remove %d total %d", "%w: overflow add %d remaining
// %d"; nothing when absent.
core::Status adjustAuditWeight(const Keeper& k, chain::Context& ctx, uint64_t remove,
                               uint64_t add);
core::Status patchAuditWeightForMiner(const Keeper& k, chain::Context& ctx, bool existed,
                                      const Params& p, const Miner& old_miner,
                                      const Miner& new_miner);
// The audit weight recomputed over the ids 1 to the high-water mark, every one of which must
// exist and decode: "%w: %v" (the high-water read), "%w: miner %d: %v", "%w: miner %d missing
// inside frozen high-water %d", "%w: total overflow at miner %d". Writes only on success.
core::Status rebuildAuditWeight(const Keeper& k, chain::Context& ctx, const Params& p);

}  // namespace zelk::storage::keeper
