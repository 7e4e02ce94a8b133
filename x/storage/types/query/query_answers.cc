/*
 * Unwraps storage query answers. Each reader decodes the bytes into a local response, returns at
 * once with the decoder's error if that fails, and otherwise hands out the part its caller wants,
 * or the whole response for a page of repair tasks.
 */
#include "x/storage/types/query/query_answers.h"

#include <utility>

#include "platform/core/bigint.h"
#include "platform/core/status_macros.h"
#include "x/storage/types/query/query_decode.h"

namespace zelk::storage {

core::Result<std::optional<IntentView>> ReadIntentViewAnswer(core::ByteView value) {
  QueryIntentViewResponse resp;
  RETURN_IF_ERROR(DecodeQueryAnswer(value, resp));
  // An empty id is a success without a value, so callers check the Result first and the optional
  // second.
  if (resp.Intent.IntentId.empty()) return std::optional<IntentView>();
  return std::optional<IntentView>(std::move(resp.Intent));
}

core::Result<MinerView> ReadMinerViewAnswer(core::ByteView value) {
  QueryMinerViewResponse resp;
  RETURN_IF_ERROR(DecodeQueryAnswer(value, resp));
  // A member of a local is not moved implicitly on return; without std::move it would be copied.
  return std::move(resp.Miner);
}

core::Result<core::BigInt> ReadClaimableRewards(core::ByteView value) {
  QueryMiningRewardsResponse resp;
  RETURN_IF_ERROR(DecodeQueryAnswer(value, resp));
  // Only an unset amount becomes 0; a failed decode has already returned.
  return resp.Rewards.Claimable.value_or(core::BigInt(0));
}

core::Result<std::vector<MinerReceipt>> ReadReceiptsAnswer(core::ByteView value) {
  QueryReceiptsResponse resp;
  RETURN_IF_ERROR(DecodeQueryAnswer(value, resp));
  return std::move(resp.Receipts);
}

core::Result<QueryRepairTasksResponse> ReadRepairTasksAnswer(core::ByteView value) {
  QueryRepairTasksResponse resp;
  RETURN_IF_ERROR(DecodeQueryAnswer(value, resp));
  return resp;
}

core::Result<RepairTaskView> ReadRepairTaskAnswer(core::ByteView value) {
  QueryRepairTaskResponse resp;
  RETURN_IF_ERROR(DecodeQueryAnswer(value, resp));
  return std::move(resp.Task);
}

core::Result<Params> ReadParamsAnswer(core::ByteView value) {
  QueryParamsResponse resp;
  RETURN_IF_ERROR(DecodeQueryAnswer(value, resp));
  return std::move(resp.Params);
}

}  // namespace zelk::storage
