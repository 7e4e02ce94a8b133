/*
 * Turns query arguments into request bytes: a fresh message is filled from the argument, if there
 * is one, and whatever Marshal gives, bytes or error, is returned. Ids and addresses are not
 * checked here, so an empty one still makes a request.
 */
#include "x/storage/types/query/query_requests.h"

#include <string>

#include "proto/zelk/storage/query.zpb.h"

namespace zelk::storage {

core::Result<core::Bytes> IntentViewRequest(std::string_view intent_id) {
  QueryIntentViewRequest req;
  req.IntentId = std::string(intent_id);
  return req.Marshal();
}

core::Result<core::Bytes> MinerViewRequest(std::string_view miner_address) {
  QueryMinerViewRequest req;
  req.MinerAddress = std::string(miner_address);
  return req.Marshal();
}

core::Result<core::Bytes> MiningRewardsRequest(std::string_view miner_address) {
  QueryMiningRewardsRequest req;
  req.MinerAddress = std::string(miner_address);
  return req.Marshal();
}

core::Result<core::Bytes> ReceiptsRequest(std::string_view intent_id) {
  QueryReceiptsRequest req;
  req.IntentId = std::string(intent_id);
  return req.Marshal();
}

core::Result<core::Bytes> PendingRepairTasksRequest(uint32_t offset) {
  QueryRepairTasksRequest req;
  req.Status = "pending";
  // The limit stays fixed while the caller moves the offset: offsets 0 and 200 together cover the
  // first 400 pending tasks.
  req.Limit = kRepairTaskPageSize;
  req.Offset = offset;
  return req.Marshal();
}

core::Result<core::Bytes> RepairTaskRequest(std::string_view task_id) {
  QueryRepairTaskRequest req;
  req.TaskId = std::string(task_id);
  return req.Marshal();
}

core::Result<core::Bytes> ParamsRequest() { return QueryParamsRequest{}.Marshal(); }

}  // namespace zelk::storage
