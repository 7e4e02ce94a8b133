// A miner's exit: MsgDeregisterMiner with its blockers, and the redemption queue that pays an
// exiting miner's stake out once its cooldown has passed:
//
//   0xA0 | redemption time i64 | miner id u32     13 bytes   value 0x01
//
// Keys sort by redemption time, then miner id; any other key under 0xA0 is malformed and the
// sweep deletes it. A miner has at most one entry (an exiting miner cannot deregister again).
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_miner.h"

namespace zelk::storage::keeper {

// The sweep's limit when called with 0 or less.
inline constexpr int kDefaultRedemptionLimit = 128;

// An active or draining miner without blockers becomes "exiting" (a stake and a positive
// cooldown: the stake waits in the queue) or "exited" (the stake, if any, paid at once).
// A redemption time beyond the signed 64-bit range is held at its largest value. Errors, in
// this order: the write surface's, "invalid signer: %w", "storage economics adapter is
// unavailable", the miner reader's, "miner not found", "miner state does not allow this
// operation: miner status %s", the blockers', the policy's, the fee charge's, the payout's,
// SetMiner's.
core::Result<MsgDeregisterMinerResponse> DeregisterMiner(const Keeper& k, chain::Context& ctx,
                                                         const MsgDeregisterMiner& msg);

// No error when nothing blocks the exit; else, the first that applies, wrapping "miner state
// does not allow this operation": "miner still holds active storage", "... pending assignment
// reservations", "... active receipts", "... unfinalized storage receipts" (a pending
// activation of this miner for a pending, committing or uploaded intent). A pending-activation
// key of another length than 39 bytes is "miner record is invalid".
core::Status minerExitBlockers(const Keeper& k, chain::Context& ctx, const Miner& miner);

core::Status indexMinerRedeem(const Keeper& k, chain::Context& ctx, int64_t redeem_unix,
                              uint32_t miner_id);

// Pays out up to `limit` (128 when 0 or less) exiting miners whose redemption time is at or
// before `now`, in queue order, and gives how many were paid. An entry whose miner is gone or
// not exiting is deleted uncounted. The first error ends the sweep, with the count so far.
struct RedemptionSweep {
  int redeemed = 0;
  core::Status status;
};
RedemptionSweep SweepMinerRedemptions(const Keeper& k, chain::Context& ctx, int64_t now,
                                      int limit);

}  // namespace zelk::storage::keeper
