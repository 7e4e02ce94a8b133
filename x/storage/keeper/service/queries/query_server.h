// The storage module's Query service ("zelk.storage.Query"): 28 reads answered through the
// query router at "/zelk.storage.Query/<Method>", failures as status errors with gRPC codes
// (invalid argument for request text that does not parse, not found for an absent record,
// unimplemented for an unsupported option, internal with the underlying text for a failed
// read) or as the module's registered errors.
//
// Bounds: UserIntents lists at most 5000 entries and refuses a longer answer with the registered
// "invalid request"; IntentsByRoot, UserUploadSessions and ReceiptsByShard answer in keyed pages
// (limit 0: 256 rows, at most 1000; next_key names the following row) over their indexes, so
// each page costs what it answers; Miners, Challenges,
// KeyEnvelopes, RepairTasks and DeleteTasks answer in pages (limit 0: 256 rows; offset plus
// limit saturate at 2^32 - 1), Miners and Challenges at most 1000 rows a page; CollectionRecords
// answers at most 1000 records (256 when the filter's limit is 0). UserIntents and
// CollectionRecords walk only the owner's or the collection's index rows.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/chain/grpc_query_router.h"
#include "platform/proto/service.h"
#include "proto/zelk/storage/query.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

inline constexpr uint64_t kUserIntentsCap = 5000;
inline constexpr uint64_t kQueryListCap = 5000;
inline constexpr uint32_t kDefaultPageSize = 256;
inline constexpr uint32_t kMaxListPageSize = 1000;

// The rows of a keyed page: limit, 256 when it is 0, at most 1000.
inline uint32_t PageSize(uint32_t limit) {
  return limit == 0 ? kDefaultPageSize : std::min(limit, kMaxListPageSize);
}

class StorageQueryServer final : public storage::QueryServer {
 public:
  explicit StorageQueryServer(Keeper keeper) : k_(std::move(keeper)) {}

  using Call = proto::CallContext;

  // Intents, sessions and receipts.
  core::Result<QueryIntentResponse> Intent(const Call& c, const QueryIntentRequest& r) override;
  core::Result<QueryCommitSummaryResponse> CommitSummary(
      const Call& c, const QueryCommitSummaryRequest& r) override;
  core::Result<QueryParamsResponse> Params(const Call& c, const QueryParamsRequest& r) override;
  core::Result<QueryIntentViewResponse> IntentView(const Call& c,
                                                   const QueryIntentViewRequest& r) override;
  core::Result<QueryUserIntentsResponse> UserIntents(const Call& c,
                                                     const QueryUserIntentsRequest& r) override;
  core::Result<QueryUploadSessionResponse> UploadSession(
      const Call& c, const QueryUploadSessionRequest& r) override;
  core::Result<QueryUserUploadSessionsResponse> UserUploadSessions(
      const Call& c, const QueryUserUploadSessionsRequest& r) override;
  core::Result<QueryIntentsByRootResponse> IntentsByRoot(
      const Call& c, const QueryIntentsByRootRequest& r) override;
  core::Result<QueryReceiptsResponse> Receipts(const Call& c,
                                               const QueryReceiptsRequest& r) override;
  core::Result<QueryReceiptsResponse> ReceiptsByShard(
      const Call& c, const QueryReceiptsByShardRequest& r) override;

  // Miners, rewards, challenges, tasks and envelopes.
  core::Result<QueryMinerViewResponse> MinerView(const Call& c,
                                                 const QueryMinerViewRequest& r) override;
  core::Result<QueryMinersResponse> Miners(const Call& c, const QueryMinersRequest& r) override;
  core::Result<QueryRewardPoolsResponse> RewardPools(const Call& c,
                                                     const QueryRewardPoolsRequest& r) override;
  core::Result<QueryChallengesResponse> Challenges(const Call& c,
                                                   const QueryChallengesRequest& r) override;
  core::Result<QueryEpochResponse> Epoch(const Call& c, const QueryEpochRequest& r) override;
  core::Result<QueryKeyEnvelopesResponse> KeyEnvelopes(const Call& c,
                                                       const QueryKeyEnvelopesRequest& r) override;
  core::Result<QueryEnvelopeResponse> Envelope(const Call& c,
                                               const QueryEnvelopeRequest& r) override;
  core::Result<QueryRepairTasksResponse> RepairTasks(const Call& c,
                                                     const QueryRepairTasksRequest& r) override;
  core::Result<QueryRepairTaskResponse> RepairTask(const Call& c,
                                                   const QueryRepairTaskRequest& r) override;
  core::Result<QueryDeleteTasksResponse> DeleteTasks(const Call& c,
                                                     const QueryDeleteTasksRequest& r) override;
  core::Result<QueryMiningRewardsResponse> MiningRewards(
      const Call& c, const QueryMiningRewardsRequest& r) override;
  core::Result<QuerySolvencyResponse> Solvency(const Call& c,
                                               const QuerySolvencyRequest& r) override;

  // Exit status and totals.
  core::Result<QueryChainStatsResponse> ChainStats(const Call& c,
                                                   const QueryChainStatsRequest& r) override;
  core::Result<QueryMinerExitStatusResponse> MinerExitStatus(
      const Call& c, const QueryMinerExitStatusRequest& r) override;

  // Collections and records.
  core::Result<QueryCollectionResponse> Collection(const Call& c,
                                                   const QueryCollectionRequest& r) override;
  core::Result<QueryUserCollectionsResponse> UserCollections(
      const Call& c, const QueryUserCollectionsRequest& r) override;
  core::Result<QueryCollectionRecordsResponse> CollectionRecords(
      const Call& c, const QueryCollectionRecordsRequest& r) override;
  core::Result<QueryRecordResponse> Record(const Call& c, const QueryRecordRequest& r) override;

 private:
  Keeper k_;
};

// The service's routes on the router.
core::Status RegisterStorageQueryServer(chain::GrpcQueryRouter& router, StorageQueryServer& server);

}  // namespace zelk::storage::keeper
