// The lifecycle work of every block's end, the first step of the module's end-of-block
// sequence: in this order and with these bounds per block,
//
//   1. auto-finalisation        the auto-finalize pass (4 examined, 512 receipts)
//   2. miner redemptions        the registry's sweep (128 queue entries)
//   3.                          no economics adapter: the pass ends here with its error
//   4. expired uploads          upload deadline index 0x8C, 64 entries
//   5. due upload sessions      the session due index, 64 sessions
//   6. expired billing          billing expiry index 0x9F, 64 entries
//   7. permanent subsidies      the economics adapter's sweep, 64 entries
//   8. purges                   the assurance sweep, 64 queue entries
//
// Each sweep reads only the due front of its index (ascending time, then id) and stops at the
// first entry not yet due or at its limit, stale entries included; what is left waits for the
// next block. A stale entry (intent gone, finalised, closed, or its time changed) is deleted
// and not counted. The first error of any step ends the pass with the counts recorded until
// then: every node must agree, so no entry is skipped, and the sequence's branch is dropped.
// The pass runs on the context it is given and opens no branch of its own for itself.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_pass.h"

namespace zelk::storage::keeper {

inline constexpr uint32_t kLifecycleSweepLimit = 64;

struct LifecycleBlockResult {
  uint16_t Finalized = 0;
  uint32_t ExpiredUploads = 0;
  uint32_t ExpiredSessions = 0;
  uint32_t ExpiredBilling = 0;
  uint32_t PermanentSubsidies = 0;
  uint32_t PurgedIntents = 0;
  uint32_t RedeemedMiners = 0;

  bool operator==(const LifecycleBlockResult&) const = default;
};

// A pass's counts with the error that ended it, if any.
struct LifecycleBlockOutcome {
  LifecycleBlockResult counts;
  core::Status status;
};

// The whole pass at the block time `now`: auto-finalisation, miner redemptions, expired
// uploads, due upload sessions, expired billing, permanent subsidies and purges, each on a
// branch of its own. A sweep that fails leaves nothing of itself behind, is named in the block's
// events ("ostrel.storage.end_block_step_failed", block_entry_events.h) and counts 0; the
// others still run. `status` is the first failure (without an economics adapter, "storage
// economics adapter is unavailable" of the expired-upload sweep), already named.
LifecycleBlockOutcome ProcessLifecycleBlock(const Keeper& k, chain::Context& ctx, int64_t now,
                                            const AutoFinalizer& auto_finalizer);

// A sweep's count with the error that ended it, if any: on an error, the entries acted on
// before it.
struct SweepOutcome {
  uint32_t count = 0;
  core::Status status;
};

// Closes each unfinalised intent whose upload deadline has passed (at most `limit` entries,
// 0: 64) with its fee movements. "intent lifecycle transition is invalid" for a now that is
// not positive, a key that is not 41 bytes, a time above 2^63 - 1, or a due entry whose value
// is not the single byte 0x01.
SweepOutcome SweepExpiredUploadsWithEconomics(const Keeper& k, chain::Context& ctx, int64_t now,
                                              uint32_t limit);
// Expires the billing of each active deal whose expiry has come (at most `limit` entries, 0:
// 64); no money moves. "intent lifecycle transition is invalid" for a now that is not positive
// or a key that is not 41 bytes.
SweepOutcome SweepExpiredBilling(const Keeper& k, chain::Context& ctx, int64_t now, uint32_t limit);

}  // namespace zelk::storage::keeper
