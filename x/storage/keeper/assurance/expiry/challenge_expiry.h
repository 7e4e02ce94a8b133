// Challenge expiry. At the end of every block the challenges whose deadline has passed
// without a proof are closed, 64 a block in deadline order: a storage challenge still owed is
// a failure of its miner (which can open an automatic repair); one that no longer applies (the
// slot's receipt names another miner, or it is gone and the intent no longer stores) is voided
// without blame; an expired retrieval probe is a retrieval miss, and one counted against the
// miner has its held shards challenged (expiry/holder_sweep.h). A miner that fails twice in
// a row is taken for an unresponsive holder, whose every slot then gets a repair task
// (repairs/holder_repairs.h); the block's expiry goes on with those walks. The storage authority can
// close one open challenge at once with MsgExpireChallenge, accepted while the write surface
// is paused.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/challenge.h"

namespace zelk::storage::keeper {

struct ChallengeDeadlineEntry {
  core::Bytes key;
  Hash challenge_id{};
};

// At most 64 entries of the deadline index due at `now`. "corrupt challenge deadline key %x",
// "corrupt challenge deadline value for %x".
core::Result<std::vector<ChallengeDeadlineEntry>> dueChallengeDeadlineEntries(const Keeper& k,
                                                                              chain::Context& ctx,
                                                                              int64_t now);
// End of block, on the caller's state (no branch of its own): the overdue challenges, then
// the walks (the repairs of unresponsive holders, the funding of unpaid automatic tasks, the
// sweeps of failed holders), each a block entry of its own (platform/chain/block_entry.h): a
// walk that fails is named in the block's events ("ostrel.storage.end_block_step_failed") and
// fails nothing else.
core::Status ExpireOverdueChallenges(const Keeper& k, chain::Context& ctx, int64_t now);
// Closes one open challenge (a closed one is left alone). "miner not found", the readers',
// writers' and the automatic repair's errors.
core::Status expireChallenge(const Keeper& k, chain::Context& ctx, Challenge c);
// "caller is not the storage authority", "challenge record is invalid", "challenge not
// found", then expireChallenge's errors. A closed challenge answers ok and writes nothing.
core::Result<MsgExpireChallengeResponse> ExpireChallenge(const Keeper& k, chain::Context& ctx,
                                                         const MsgExpireChallenge& msg);

}  // namespace zelk::storage::keeper
