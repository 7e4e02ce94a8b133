// The queries of miners, rewards, challenges, tasks and key envelopes.
#include "platform/chain/sdk_context.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "x/storage/keeper/assurance/challenges/challenge_retention.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/epoch_state.h"
#include "x/storage/keeper/money/economics/mining_rewards.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/solvency.h"
#include "x/storage/keeper/registry/envelopes/envelope_store.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/service/queries/query_paging.h"
#include "x/storage/keeper/service/queries/query_scans.h"
#include "x/storage/keeper/service/queries/query_server.h"
#include "x/storage/keeper/service/queries/query_text.h"
#include "x/storage/keeper/service/queries/registry_views.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper {
namespace {

// The code of a filter name, 0 for a name outside the table.
template <size_t N>
uint8_t FilterCode(const std::array<std::string_view, N>& names, std::string_view text) {
  // The answer is the position plus one, which leaves 0 free to mean both "no such name" here and
  // "no filter" in the callers. The match is exact, case included.
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<uint8_t>(i + 1);
  }
  return 0;
}

// The order is part of the contract: FilterCode turns "owner" into 1 and "share" into 5, and
// KeyEnvelopes compares that with the stored RecipientType byte. Moving a name changes which rows
// it selects.
constexpr std::array<std::string_view, 5> kRecipientTypes = {"owner", "address", "agent",
                                                             "passcode", "share"};
constexpr std::array<std::string_view, 5> kRepairStatuses = {"open", "pending", "claimed",
                                                             "completed", "expired"};
// The codes are separate from those of the repair statuses: "pending" is 1 here and 2 there,
// "completed" is 2 here and 4 there.
constexpr std::array<std::string_view, 3> kDeleteStatuses = {"pending", "completed", "expired"};

// The miner under a request address: nullopt for a well-formed address of no miner; internal
// on a failed read.
core::Result<std::optional<storage::Miner>> MinerAt(const Keeper& k, chain::Context& ctx,
                                                    std::string_view text) {
  // A parse failure leaves as the invalid-argument error it already is; a failed read below has to
  // be wrapped as internal first.
  ASSIGN_OR_RETURN(Address a, queryAddr20(text));
  auto got = GetMinerByAddress(k, ctx, a);
  if (!got) return std::unexpected(Internal(got.error()));
  // An unknown miner is not an error at this level, because the callers differ: MinerView answers
  // not found, while Challenges and DeleteTasks answer an empty list.
  if (!got->found) return std::optional<storage::Miner>();
  return std::optional<storage::Miner>(std::move(got->value));
}

// The stored repair task; absent: found false; a value that does not decode: its error.
core::Result<Found<storage::RepairTask>> ReadRepairTask(const Keeper& k, chain::Context& ctx,
                                                        const Hash& task_id) {
  auto st = k.store(ctx);
  // Errors go out unwrapped, from the read as from the decoder; RepairTask turns them into the
  // internal status.
  ASSIGN_OR_RETURN(std::optional<core::Bytes> v, st.Get(RepairTaskKey(task_id)));
  if (!v) return Found<storage::RepairTask>{};
  ASSIGN_OR_RETURN(storage::RepairTask t, DecodeRepairTask(*v));
  return Found<storage::RepairTask>{std::move(t), true};
}

}  // namespace

core::Result<QueryMinerViewResponse> StorageQueryServer::MinerView(
    const Call& c, const QueryMinerViewRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  ASSIGN_OR_RETURN(std::optional<storage::Miner> m, MinerAt(k_, ctx, req.MinerAddress));
  if (!m) return std::unexpected(NotFound("miner not found"));
  auto view = minerView(k_, ctx, *m);
  if (!view) return std::unexpected(Internal(view.error()));
  QueryMinerViewResponse r;
  r.Miner = std::move(*view);
  return r;
}

core::Result<QueryMinersResponse> StorageQueryServer::Miners(const Call& c,
                                                             const QueryMinersRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  QueryMinersResponse r;
  // Where every id up to the high-water mark holds a record, the page starts at its first id
  // instead of walking the records before it.
  auto at = MinerIdAtOffset(k_, ctx, req.Offset);
  if (!at) return std::unexpected(Internal(at.error()));
  uint32_t first_id = 0;
  uint32_t offset = req.Offset;
  // With an id to start at, the offset is already spent, so the pager must get 0 or the rows would
  // be skipped twice. Without one, the walk starts at id 0 and the pager skips the first Offset
  // rows itself.
  if (*at) {
    // Miner ids are 32 bits wide, so a start beyond that range has no rows; returning here also
    // keeps the cast below from wrapping to a low id.
    if (**at > UINT32_MAX) return r;
    first_id = static_cast<uint32_t>(**at);
    offset = 0;
  }
  QueryPager pager(req.Limit, offset, kDefaultPageSize, kMaxListPageSize);
  // The callback can only say stop or go on, so an error from minerView is kept here and looked at
  // once the walk has ended.
  std::optional<core::Error> failed;
  // This iterator's callback answers true to stop, the reverse of the scan functions used by the
  // other lists.
  core::Status walked = IterateMinersFrom(k_, ctx, first_id, [&](const storage::Miner& m) {
    const QueryPager::Step step = pager.Next();
    if (step == QueryPager::Step::kStop) return true;
    if (step == QueryPager::Step::kSkip) return false;
    auto view = minerView(k_, ctx, m);
    if (!view) {
      failed = view.error();
      return true;
    }
    r.Miners.push_back(std::move(*view));
    return false;
  });
  // A failure of the walk itself and a failure kept by the callback are separate: a callback that
  // stops early does not by itself make the walk fail, so both need a check.
  if (!walked) return std::unexpected(Internal(walked.error()));
  if (failed) return std::unexpected(Internal(*failed));
  r.Returned = static_cast<uint32_t>(r.Miners.size());
  r.Truncated = pager.Truncated();
  return r;
}

core::Result<QueryRewardPoolsResponse> StorageQueryServer::RewardPools(
    const Call& c, const QueryRewardPoolsRequest&) {
  chain::Context& ctx = chain::UnwrapContext(c);
  // The answer joins two stored records: the first four pools come from the emission record, the
  // next four from the reward record. An amount that was never set is shown as 0.
  auto reward = GetRewardPools(k_, ctx);
  if (!reward) return std::unexpected(Internal(reward.error()));
  auto emission = GetEmissionPools(k_, ctx);
  if (!emission) return std::unexpected(Internal(emission.error()));
  QueryRewardPoolsResponse r;
  RewardPoolsView& p = r.Pools;
  p.StoragePoolRemaining = amountOrZero(emission->StoragePoolRemaining);
  p.RetrievalPoolRemaining = amountOrZero(emission->RetrievalPoolRemaining);
  p.ValidatorPoolRemaining = amountOrZero(emission->ValidatorPoolRemaining);
  p.FoundationPoolRemaining = amountOrZero(emission->FoundationPoolRemaining);
  p.PermanentFundRemaining = amountOrZero(reward->PermanentFundRemaining);
  p.StorageFeePool = amountOrZero(reward->StorageFeePool);
  p.SlashedCompensation = amountOrZero(reward->SlashedCompensation);
  p.PendingMinerRelease = amountOrZero(reward->PendingMinerRelease);
  // Neither record read here feeds these two fields; they are answered as a fixed 0.
  p.PermanentFundInjected = core::BigInt(0);
  p.AirdropPoolRemaining = core::BigInt(0);
  return r;
}

core::Result<QueryChallengesResponse> StorageQueryServer::Challenges(
    const Call& c, const QueryChallengesRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  // The filter is refused rather than ignored, since an unfiltered list would look like the answer
  // for one epoch.
  if (!req.EpochId.empty()) {
    return std::unexpected(Unimplemented(
        "epoch-scoped challenge queries are unsupported in storage; query by miner or without an "
        "epoch filter"));
  }
  std::optional<uint32_t> miner_id;
  if (!req.MinerAddress.empty()) {
    ASSIGN_OR_RETURN(std::optional<storage::Miner> m, MinerAt(k_, ctx, req.MinerAddress));
    // A well-formed address without a miner can have no challenges, so the answer is empty and no
    // walk is made.
    if (!m) return QueryChallengesResponse{};
    miner_id = m->MinerID;
  }
  QueryChallengesResponse r;
  QueryPager pager(req.Limit, req.Offset, kDefaultPageSize, kMaxListPageSize);
  // One visitor serves all three walks below. Rows that a filter rejects return before
  // pager.Next(), so offset and limit count matching rows only: with an offset of 2, the first two
  // matches are skipped, not the first two records.
  auto visit = [&](const Hash& id, const Challenge& ch) {
    if (miner_id && ch.MinerID != *miner_id) return true;
    // Open means not expired here; the flag is read from the record, whichever index led to it.
    if (req.OnlyOpen && ch.Expired) return true;
    const QueryPager::Step step = pager.Next();
    if (step == QueryPager::Step::kStop) return false;
    if (step == QueryPager::Step::kTake) r.Challenges.push_back(challengeView(k_, ctx, id, ch));
    return true;
  };
  // The indexes keep the walk to the rows that can match; the filters still look at each record.
  core::Status walked =
      miner_id ? scanIndexedChallenges(k_, ctx, ChallengesByMinerPrefix(*miner_id, req.OnlyOpen),
                                       visit)
      : req.OnlyOpen ? scanIndexedChallenges(k_, ctx, OpenChallengesPrefix(), visit)
                     : scanChallenges(k_, ctx, visit);
  if (!walked) return std::unexpected(Internal(walked.error()));
  r.Returned = static_cast<uint32_t>(r.Challenges.size());
  r.Truncated = pager.Truncated();
  auto params = GetParams(k_, ctx);
  if (!params) return std::unexpected(Internal(params.error()));
  // Tells the client how far back the list can reach, worked out from the block time and the
  // retention parameter, not from the rows found.
  r.KeptSinceUnix = ChallengesKeptSince(ctx.BlockTime(), params->TerminalTaskRetentionSeconds);
  return r;
}

core::Result<QueryEpochResponse> StorageQueryServer::Epoch(const Call& c,
                                                           const QueryEpochRequest&) {
  auto state = GetEpochState(k_, chain::UnwrapContext(c));
  if (!state) return std::unexpected(Internal(state.error()));
  QueryEpochResponse r;
  // Without a stored epoch state the view keeps its default values, and the query still succeeds.
  if (state->found) {
    r.Epoch.EpochId = state->value.EpochID;
    r.Epoch.Index = state->value.Index;
    r.Epoch.StartedAtUnix = state->value.StartedAtUnix;
  }
  r.Epoch.RewardsPaid = core::BigInt(0);
  return r;
}

// Lists the envelopes that pass every filter given. Filter texts are parsed before the walk
// starts, so bad input costs no scan, and an intent id narrows the walk to that intent's envelopes
// instead of the whole record kind.
core::Result<QueryKeyEnvelopesResponse> StorageQueryServer::KeyEnvelopes(
    const Call& c, const QueryKeyEnvelopesRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  if (!req.ShareId.empty()) {
    return std::unexpected(Unimplemented("share_id envelope lookup is unsupported in storage"));
  }
  uint8_t type = 0;
  if (!req.RecipientType.empty()) {
    type = FilterCode(kRecipientTypes, req.RecipientType);
    if (type == 0) {
      return std::unexpected(
          InvalidArgument("unknown recipient_type " + core::Quote(req.RecipientType)));
    }
  }
  std::optional<Address> recipient;
  std::optional<Address> owner;
  if (!req.Recipient.empty()) {
    ASSIGN_OR_RETURN(Address a, queryAddr20(req.Recipient));
    recipient = a;
  }
  if (!req.Owner.empty()) {
    ASSIGN_OR_RETURN(Address a, queryAddr20(req.Owner));
    owner = a;
  }
  // No maximum is passed here, unlike in Miners and Challenges, which cap a page at
  // kMaxListPageSize.
  QueryPager pager(req.Limit, req.Offset, kDefaultPageSize);
  QueryKeyEnvelopesResponse r;
  std::optional<core::Error> failed;
  // True to go on.
  auto consider = [&](const Hash& id, const storage::Envelope& e) {
    if (owner && e.Owner != *owner) return true;
    if (recipient && e.Recipient != *recipient) return true;
    if (type != 0 && e.RecipientType != type) return true;
    if (e.Revoked && !req.IncludeRevoked) return true;
    // This lookup comes after the filters that need nothing but the envelope, so it runs only for
    // rows that passed them. It must stay ahead of the pager, or hidden envelopes would use up
    // offset and limit.
    auto gone = intentStorageGone(k_, ctx, e.IntentID);
    if (!gone) {
      // Answering false merely ends the walk; the kept error is what turns the query into a
      // failure afterwards.
      failed = gone.error();
      return false;
    }
    if (*gone) return true;
    const QueryPager::Step step = pager.Next();
    if (step == QueryPager::Step::kStop) return false;
    if (step == QueryPager::Step::kTake) r.Envelopes.push_back(envelopeView(id, e));
    return true;
  };
  core::Status walked;
  if (!req.IntentId.empty()) {
    ASSIGN_OR_RETURN(Hash intent_id, queryHash32(req.IntentId, "intent_"));
    walked = iterateEnvelopesByIntent(
        k_, ctx, intent_id, [&](const Hash& id, const storage::Envelope& e) -> core::Result<bool> {
          // The two walks read the callback's answer in opposite ways: here true stops, while
          // consider answers true to go on.
          return !consider(id, e);
        });
  } else {
    walked = scanEnvelopes(k_, ctx, consider);
  }
  if (!walked) return std::unexpected(Internal(walked.error()));
  if (failed) return std::unexpected(Internal(*failed));
  r.Returned = static_cast<uint32_t>(r.Envelopes.size());
  r.Truncated = pager.Truncated();
  return r;
}

core::Result<QueryEnvelopeResponse> StorageQueryServer::Envelope(const Call& c,
                                                                 const QueryEnvelopeRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  // No kind prefix is accepted for envelope ids; an optional "0x" still is.
  ASSIGN_OR_RETURN(Hash id, queryHash32(req.EnvelopeId, ""));
  auto got = GetEnvelope(k_, ctx, id);
  if (!got) return std::unexpected(Internal(got.error()));
  if (!got->found) return std::unexpected(NotFound("envelope not found"));
  auto gone = intentStorageGone(k_, ctx, got->value.IntentID);
  if (!gone) return std::unexpected(Internal(gone.error()));
  // The text is the same as for an absent envelope, in line with KeyEnvelopes, which leaves such
  // envelopes out.
  if (*gone) return std::unexpected(NotFound("envelope not found"));
  QueryEnvelopeResponse r;
  r.Envelope = envelopeView(id, got->value);
  return r;
}

core::Result<QueryRepairTasksResponse> StorageQueryServer::RepairTasks(
    const Call& c, const QueryRepairTasksRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  std::optional<Hash> intent_id;
  if (!req.IntentId.empty()) {
    ASSIGN_OR_RETURN(Hash id, queryHash32(req.IntentId, "intent_"));
    intent_id = id;
  }
  uint8_t status = 0;
  if (!req.Status.empty()) {
    status = FilterCode(kRepairStatuses, req.Status);
    if (status == 0) {
      return std::unexpected(InvalidArgument("unknown repair status " + core::Quote(req.Status)));
    }
  }
  QueryPager pager(req.Limit, req.Offset, kDefaultPageSize);
  QueryRepairTasksResponse r;
  // The walk covers the repair tasks of all intents; the intent filter only picks rows and does
  // not shorten it. Skipped and rejected rows both answer true, and only a full page ends the walk
  // early.
  core::Status walked = scanRepairTasks(k_, ctx, [&](const storage::RepairTask& t) {
    if (intent_id && t.IntentID != *intent_id) return true;
    if (status != 0 && t.Status != status) return true;
    const QueryPager::Step step = pager.Next();
    if (step == QueryPager::Step::kStop) return false;
    if (step == QueryPager::Step::kTake) r.Tasks.push_back(repairTaskView(k_, ctx, t));
    return true;
  });
  if (!walked) return std::unexpected(Internal(walked.error()));
  r.Returned = static_cast<uint32_t>(r.Tasks.size());
  r.Truncated = pager.Truncated();
  return r;
}

core::Result<QueryRepairTaskResponse> StorageQueryServer::RepairTask(
    const Call& c, const QueryRepairTaskRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  // Two forms name a task. "repair_" and 64 digits is the task id itself; with ":12:3" added, 69
  // characters remain after the prefix, this parser refuses, and the external form is tried next.
  core::Result<Hash> id = queryHash32(req.TaskId, "repair_");
  if (!id) {
    core::Result<Hash> external = parseRepairExternal(req.TaskId);
    // When both parsers fail, the client gets the first one's error, which is already an
    // invalid-argument status; the second one's is a plain error.
    if (!external) return std::unexpected(id.error());
    id = external;
  }
  auto got = ReadRepairTask(k_, ctx, *id);
  if (!got) return std::unexpected(Internal(got.error()));
  if (!got->found) return std::unexpected(NotFound("repair task " + req.TaskId + " not found"));
  QueryRepairTaskResponse r;
  r.Task = repairTaskView(k_, ctx, got->value);
  return r;
}

core::Result<QueryDeleteTasksResponse> StorageQueryServer::DeleteTasks(
    const Call& c, const QueryDeleteTasksRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  std::optional<uint32_t> miner_id;
  if (!req.MinerAddress.empty()) {
    ASSIGN_OR_RETURN(std::optional<storage::Miner> m, MinerAt(k_, ctx, req.MinerAddress));
    if (!m) return QueryDeleteTasksResponse{};
    miner_id = m->MinerID;
  }
  uint8_t status = 0;
  if (!req.Status.empty()) {
    status = FilterCode(kDeleteStatuses, req.Status);
    if (status == 0) {
      return std::unexpected(InvalidArgument("unknown delete status " + core::Quote(req.Status)));
    }
  }
  QueryPager pager(req.Limit, req.Offset, kDefaultPageSize);
  QueryDeleteTasksResponse r;
  // Shared by both walks below. The miner is not checked here, so it is the choice of walk that
  // limits the rows to one miner.
  const auto take = [&](const DeleteTask& t) {
    if (status != 0 && t.Status != status) return true;
    const QueryPager::Step step = pager.Next();
    if (step == QueryPager::Step::kStop) return false;
    if (step == QueryPager::Step::kTake) r.Tasks.push_back(deleteTaskView(k_, ctx, t));
    return true;
  };
  core::Status walked =
      miner_id ? scanMinerDeleteTasks(k_, ctx, *miner_id, take) : scanDeleteTasks(k_, ctx, take);
  if (!walked) return std::unexpected(Internal(walked.error()));
  r.Returned = static_cast<uint32_t>(r.Tasks.size());
  r.Truncated = pager.Truncated();
  return r;
}

core::Result<QueryMiningRewardsResponse> StorageQueryServer::MiningRewards(
    const Call& c, const QueryMiningRewardsRequest& req) {
  // The address is not looked up as a miner first, so this query has no not-found answer of its
  // own.
  ASSIGN_OR_RETURN(Address a, queryAddr20(req.MinerAddress));
  auto rewards = MiningRewardsView(k_, chain::UnwrapContext(c), a);
  if (!rewards) return std::unexpected(Internal(rewards.error()));
  QueryMiningRewardsResponse r;
  storage::MiningRewardsView& v = r.Rewards;
  // The address is written back from its 20 parsed bytes, not copied from the request text, so
  // white space around the input does not reappear.
  v.MinerAddress = renderAddrBech32(a);
  v.MinerAddressEvm = renderAddrEvm(a);
  v.TotalEarned = rewards->TotalEarned;
  v.TotalReleased = rewards->TotalReleased;
  v.Claimable = rewards->Claimable;
  for (const MiningRewardBucket& b : rewards->Buckets) {
    MiningRewardBucketView bv;
    bv.Day = b.Day;
    // Bucket amounts can be unset in the record and need the 0 fallback; the three totals above
    // are taken over as they were computed.
    bv.Total = amountOrZero(b.Total);
    bv.Released = amountOrZero(b.Released);
    v.Buckets.push_back(std::move(bv));
  }
  return r;
}

core::Result<QuerySolvencyResponse> StorageQueryServer::Solvency(const Call& c,
                                                                 const QuerySolvencyRequest&) {
  auto report = BuildSolvencyReport(k_, chain::UnwrapContext(c));
  if (!report) return std::unexpected(Internal(report.error()));
  QuerySolvencyResponse r;
  r.ModuleBalance = report->ModuleBalance;
  // Two types share this name: the keeper's own, qualified in full here, and the response's,
  // filled below. The components keep the order of the report.
  for (const storage::keeper::SolvencyComponent& comp : report->Components) {
    storage::SolvencyComponent v;
    v.Name = comp.Name;
    v.Amount = comp.Amount;
    r.Components.push_back(std::move(v));
  }
  r.Liabilities = report->Liabilities;
  r.Delta = report->Delta;
  r.Balanced = report->Balanced;
  r.ExternalAssets = report->ExternalAssets;
  // The report supplies no value for this field; it is answered as a fixed 0.
  r.BaselineDelta = core::BigInt(0);
  return r;
}

}  // namespace zelk::storage::keeper
