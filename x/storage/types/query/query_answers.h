// Readers of the storage query answers that the miner decodes from a chain node's query value.
// Each decodes the whole response by the query file's codec and returns its error unchanged.
#pragma once

#include <optional>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/query.zpb.h"

namespace zelk::storage {

// The intent of a QueryIntentViewResponse; nullopt when its intent_id is empty, which stands for
// an intent that does not exist.
[[nodiscard]] core::Result<std::optional<IntentView>> ReadIntentViewAnswer(core::ByteView value);
// The miner of a QueryMinerViewResponse.
[[nodiscard]] core::Result<MinerView> ReadMinerViewAnswer(core::ByteView value);
// `claimable` of a QueryMiningRewardsResponse; an absent amount is 0.
[[nodiscard]] core::Result<core::BigInt> ReadClaimableRewards(core::ByteView value);
// The receipt views of a QueryReceiptsResponse, in slot order.
[[nodiscard]] core::Result<std::vector<MinerReceipt>> ReadReceiptsAnswer(core::ByteView value);
// A page of a QueryRepairTasksResponse.
[[nodiscard]] core::Result<QueryRepairTasksResponse> ReadRepairTasksAnswer(core::ByteView value);
// The task of a QueryRepairTaskResponse.
[[nodiscard]] core::Result<RepairTaskView> ReadRepairTaskAnswer(core::ByteView value);
// The parameters of a QueryParamsResponse.
[[nodiscard]] core::Result<Params> ReadParamsAnswer(core::ByteView value);

}  // namespace zelk::storage
