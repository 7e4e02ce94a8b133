// The three repair messages. MsgRequestRepair: the intent's owner or the slot's holder opens a
// task without reward for one committed shard. MsgClaimRepair: an active miner takes an open
// or pending task (or one whose claim lapsed); the chain fixes the claim deadline and draws
// the leaf the completion must prove. MsgCompleteRepair: the claimant proves the drawn leaf;
// the slot moves to it, the reward (of automatic tasks) becomes its mining reward, and the
// replaced copy gets a delete task.
//
// Each has three forms: the transactional one runs the body in a branch written with its
// events only on success; the EVM one runs it on the caller's state after the same
// write-surface check the Msg service makes (the EVM caller undoes a failed call); the body
// (…Uncached) holds the logic. Refusals wrap "repair task is invalid" (shape and identity) or
// "repair task state does not allow this operation" (state).
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper {

core::Result<MsgRequestRepairResponse> RequestRepair(const Keeper& k, chain::Context& ctx,
                                                     const MsgRequestRepair& msg);
core::Result<MsgRequestRepairResponse> RequestRepairEVM(const Keeper& k, chain::Context& ctx,
                                                        const MsgRequestRepair& msg);
core::Result<MsgRequestRepairResponse> requestRepairUncached(const Keeper& k, chain::Context& ctx,
                                                             const MsgRequestRepair* msg);

core::Result<MsgClaimRepairResponse> ClaimRepair(const Keeper& k, chain::Context& ctx,
                                                 const MsgClaimRepair& msg);
core::Result<MsgClaimRepairResponse> ClaimRepairEVM(const Keeper& k, chain::Context& ctx,
                                                    const MsgClaimRepair& msg);
core::Result<MsgClaimRepairResponse> claimRepairUncached(const Keeper& k, chain::Context& ctx,
                                                         const MsgClaimRepair* msg);

core::Result<MsgCompleteRepairResponse> CompleteRepair(const Keeper& k, chain::Context& ctx,
                                                       const MsgCompleteRepair& msg);
core::Result<MsgCompleteRepairResponse> CompleteRepairEVM(const Keeper& k, chain::Context& ctx,
                                                          const MsgCompleteRepair& msg);
core::Result<MsgCompleteRepairResponse> completeRepairUncached(const Keeper& k,
                                                               chain::Context& ctx,
                                                               const MsgCompleteRepair* msg);

// The claim deadline a claim at `now` gets: now + window, no later than the task's deadline
// and before the intent's cutoff. Nothing when now + window overflows.
struct ClaimWindow {
  int64_t deadline = 0;
  bool overflow = false;
};
ClaimWindow repairClaimDeadline(int64_t now, int64_t window, int64_t task_deadline,
                                const Intent& intent);

}  // namespace zelk::storage::keeper
