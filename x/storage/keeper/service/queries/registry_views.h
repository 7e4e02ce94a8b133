// The views of the registry side: miners, storage challenges, repair and deletion tasks, key
// envelopes, collections and data records. Only `minerView` can fail; the others leave fields
// they cannot read empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/query.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_collection.h"
#include "x/storage/types/records/state_delete_task.h"
#include "x/storage/types/records/state_envelope.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/records/state_mining.h"
#include "x/storage/types/records/state_record.h"
#include "x/storage/types/records/state_repair_task.h"
#include "x/storage/types/rules/challenge.h"

namespace zelk::storage::keeper {

// Fails with the retrieval state's error ("miner record is invalid" for id 0) or the rewards'.
core::Result<MinerView> minerView(const Keeper& k, chain::Context& ctx, const Miner& miner);
ChallengeView challengeView(const Keeper& k, chain::Context& ctx, const Hash& challenge_id,
                            const Challenge& c);
RepairTaskView repairTaskView(const Keeper& k, chain::Context& ctx, const RepairTask& t);
DeleteTaskView deleteTaskView(const Keeper& k, chain::Context& ctx, const DeleteTask& t);
KeyEnvelope envelopeView(const Hash& envelope_id, const Envelope& e);
DataCollection collectionView(const Hash& collection_id, const Collection& c);
DataRecord recordView(const Hash& record_id, const Record& r);

}  // namespace zelk::storage::keeper
