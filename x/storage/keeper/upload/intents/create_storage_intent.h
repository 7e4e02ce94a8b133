// A user's MsgCreateIntent made into a new intent: every field checked in a fixed order, the
// price quoted and held against the locked fee, the payment taken from the signer's account or
// from an open upload session of the signer, the miners of every segment chosen, the id
// derived from the next intent counter, and the plan written (create_intent.h). The owner is
// always the signer. Events, after the writes:
//   "ostrel.storage_create_intent"           intent_id, owner (the signer text unchanged),
//                                            file_size, locked_fee, service_fee
//   "ostrel.storage_session_intent_created"  session_id, intent_id (session-backed only)
// The framework discards every write of a failed message (counter, payment, session update).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/upload/assignment/assign_segments.h"

namespace zelk::storage::keeper {

// With commit mode 1: every intent of this path declares its shard hashes up front. Runs no
// write-surface check (the message adapter does).
core::Result<MsgCreateIntentResponse> CreateStorageIntent(const Keeper& k, chain::Context& ctx,
                                                          const MsgCreateIntent& msg);

core::Result<MsgCreateIntentResponse> CreateStorageIntent(const Keeper& k, chain::Context& ctx,
                                                          const MsgCreateIntent& msg,
                                                          uint8_t commit_mode);

// The choice of a new intent's miners: AssignSegments (assignment_candidates.h), which reads
// the candidates from the miner records, or an equal answer from a host that keeps them itself
// (the chain scale benchmark, whose million intents would otherwise each read ten thousand
// miner records).
using SegmentAssigner = std::function<core::Result<IntentAssignment>(
    const Keeper& k, chain::Context& ctx, std::span<const uint32_t> segment_sizes,
    const Hash& intent_id)>;
core::Result<MsgCreateIntentResponse> CreateStorageIntent(const Keeper& k, chain::Context& ctx,
                                                          const MsgCreateIntent& msg,
                                                          uint8_t commit_mode,
                                                          const SegmentAssigner& assign);

}  // namespace zelk::storage::keeper
