// The request data of the storage queries that the miner sends over a chain node's query path,
// each the binary encoding of the method's request message.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::storage {

// The repair loop lists pending tasks in pages of this size.
inline constexpr uint32_t kRepairTaskPageSize = 200;

// QueryIntentViewRequest{intent_id}: the id text as held ("intent_" and 64 hex digits).
[[nodiscard]] core::Result<core::Bytes> IntentViewRequest(std::string_view intent_id);
// QueryMinerViewRequest{miner_address}: bech32 account text.
[[nodiscard]] core::Result<core::Bytes> MinerViewRequest(std::string_view miner_address);
// QueryMiningRewardsRequest{miner_address}.
[[nodiscard]] core::Result<core::Bytes> MiningRewardsRequest(std::string_view miner_address);
// QueryReceiptsRequest{intent_id}.
[[nodiscard]] core::Result<core::Bytes> ReceiptsRequest(std::string_view intent_id);
// QueryRepairTasksRequest{status "pending", limit 200, offset}; intent_id left empty.
[[nodiscard]] core::Result<core::Bytes> PendingRepairTasksRequest(uint32_t offset);
// QueryRepairTaskRequest{task_id}: the task_id of a listed view.
[[nodiscard]] core::Result<core::Bytes> RepairTaskRequest(std::string_view task_id);
// QueryParamsRequest{}: no bytes.
[[nodiscard]] core::Result<core::Bytes> ParamsRequest();

}  // namespace zelk::storage
