#include "cmd/zelk-miner/duties/repair/repair_executor.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/duties/repair/repair_messages.h"
#include "cmd/zelk-miner/text/account_forms.h"
#include "cmd/zelk-miner/text/amount_text.h"
#include "cmd/zelk-miner/txclient/tx_errors.h"
#include "platform/core/duration_text.h"
#include "platform/core/parse_number.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "x/storage/types/query/repair_task_scan.h"
#include "platform/core/mutex.h"

namespace zelk::miner {
namespace {

using Clock = std::chrono::system_clock;

constexpr auto kContextPoll = std::chrono::milliseconds(200);
const std::vector<std::string> kNoHolders;

int64_t UnixSeconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The chain's code of the first refused transaction in the error's chain of causes.
std::optional<uint32_t> RejectionCode(const core::Error& err) {
  for (const core::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Kind() == nullptr || *e->Kind() != kBroadcastRejected) continue;
    const std::string& text = e->Text();
    const size_t at = text.find("code=");
    size_t end = at == std::string::npos ? at : at + 5;
    while (end != std::string::npos && end < text.size() && text[end] >= '0' && text[end] <= '9') {
      ++end;
    }
    if (at == std::string::npos) return 0;
    auto code = core::ParseUint(std::string_view(text).substr(at + 5, end - at - 5), 10, 32);
    return code ? static_cast<uint32_t>(*code) : 0;
  }
  return std::nullopt;
}

core::Result<SubmittedTx> SubmitOne(TxClient& tx, const http::CancelToken& cancel, uint64_t gas,
                                    const proto::Message& msg, std::string_view type_url) {
  ASSIGN_OR_RETURN(core::Bytes value, msg.Marshal());
  return tx.SubmitMaybeFree(cancel, gas, true, {TxMessage{std::string(type_url), std::move(value)}});
}

}  // namespace

RepairSettings NormalizeRepairSettings(RepairSettings s) {
  if (s.interval <= Duration::zero()) s.interval = kDefaultRepairInterval;
  if (s.concurrency <= 0) s.concurrency = 1;
  if (s.task_timeout <= Duration::zero()) s.task_timeout = kDefaultRepairTaskTimeout;
  return s;
}

RepairExecutor::RepairExecutor(RepairExecutorEnv env, ShardAcquirer acquirer,
                               RepairSettings settings)
    : env_(std::move(env)),
      acquirer_(std::move(acquirer)),
      settings_(NormalizeRepairSettings(std::move(settings))),
      scan_reads_(kRepairTasksRetry, kRepairTasksRetryMost, env_.jitter),
      peer_reads_(kRepairPeersRetry, kRepairPeersKept, env_.jitter),
      receipt_reads_(kRepairTasksRetry, kRepairTasksRetryMost, env_.jitter),
      claims_(kRepairClaimRetry, kRepairClaimRetryMost, env_.jitter) {}

RepairExecutor::~RepairExecutor() {
  for (Running& w : workers_) w.thread.join();
}

void RepairExecutor::Loop(const Context& ctx) {
  if (!settings_.enabled) {
    env_.log("repair: disabled by -repair=false");
    return;
  }
  if (env_.chain == nullptr) {
    env_.log("repair: -chain-rpc is required to read repair tasks from consensus; executor stays off");
    return;
  }
  if (env_.tx == nullptr) {
    env_.log("repair: no tx client configured; executor stays off");
    return;
  }
  env_.log("repair: enabled interval=" + core::FormatDuration(settings_.interval) +
           " concurrency=" + std::to_string(settings_.concurrency) +
           " min_reward=" + FormatOST(settings_.min_reward) +
           " task_timeout=" + core::FormatDuration(settings_.task_timeout));
  Scan(ctx);
  auto next_tick = std::chrono::steady_clock::now() + settings_.interval;
  while (!ctx.Done()) {
    {
      // The context is looked at between short waits: it offers no hook to a const holder.
      core::MutexLock lock(mu_);
      const auto until = std::min(next_tick, std::chrono::steady_clock::now() + kContextPoll);
      // A claims' back-off that has passed scans again at once, as a finished worker does.
      const auto woken = [&]() REQUIRES(mu_) {
        return wake_ || (claims_due_ && env_.now() >= *claims_due_);
      };
      if (!cv_.wait_until(lock.native(), until, woken) &&
          std::chrono::steady_clock::now() < next_tick) {
        continue;
      }
      wake_ = false;
      if (claims_due_ && env_.now() >= *claims_due_) claims_due_.reset();
    }
    if (ctx.Done()) break;
    if (std::chrono::steady_clock::now() >= next_tick) {
      next_tick = std::chrono::steady_clock::now() + settings_.interval;
    }
    Scan(ctx);
  }
  WaitIdle();
}

void RepairExecutor::Wake() {
  core::MutexLock lock(mu_);
  wake_ = true;
  cv_.notify_all();
}

void RepairExecutor::WaitIdle() {
  {
    core::MutexLock lock(mu_);
    cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return running_ == 0; });
  }
  for (Running& w : workers_) w.thread.join();
  workers_.clear();
}

void RepairExecutor::Scan(const Context& ctx) {
  // Reap the workers that have ended since the last scan.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers_.erase(it);
  }
  const Clock::time_point now = env_.now();
  {
    core::MutexLock lock(mu_);
    std::erase_if(cool_down_, [&](const auto& entry) { return entry.second < now; });
    // Every slot taken: no task could start, and the end of a worker scans again.
    if (running_ >= settings_.concurrency) return;
    // Claims fail for a reason of the moment: none starts before the back-off's wait passed.
    if (!claims_.Due(now)) return;
  }
  if (!scan_reads_.Due(now)) return;
  auto candidates = FetchCandidates(ctx.Token());
  if (!candidates) {
    scan_reads_.Failed(now);
    env_.log("repair: fetch candidates: " + candidates.error().Text());
    return;
  }
  // Whether a read of this scan's own (the pending tasks, the miner's record and the chain's
  // parameters) failed: the next scan then waits for the back-off.
  bool read_failed = false;
  turn_clock_.Observe(UnixSeconds(now), *candidates, settings_.min_reward);
  std::erase_if(full_holders_, [&](const auto& entry) {
    return std::none_of(candidates->begin(), candidates->end(),
                        [&](const storage::RepairTaskView& t) { return t.TaskId == entry.first; });
  });
  uint32_t receipt_reads = 0;
  bool eligibility_read = false;
  std::optional<RepairEligibility> eligibility;
  RepairSelectionInputs in;
  in.own_address = env_.own_address;
  in.own_address_hex = env_.own_address_hex;
  in.min_reward = settings_.min_reward;
  in.now_unix = UnixSeconds(now);
  in.disk_free = env_.disk_free;
  in.eligibility = [&]() -> const std::optional<RepairEligibility>& {
    if (!eligibility_read) {
      eligibility = ReadEligibility(ctx.Token());
      eligibility_read = true;
      read_failed = !eligibility;
    }
    return eligibility;
  };
  // The tasks whose turn has come for this miner, its own first (repair_turn.h); among equals
  // from this miner's own place, moved on by every task it started, so a task that keeps
  // failing does not hold the first place of every scan.
  const std::optional<std::vector<RepairPeer>>* peers = nullptr;
  std::vector<std::pair<size_t, const storage::RepairTaskView*>> ready;
  const size_t start = RepairScanStart(env_.own_address, candidates->size()) + started_;
  for (size_t i = 0; i < candidates->size(); ++i) {
    const storage::RepairTaskView& task = (*candidates)[(start + i) % candidates->size()];
    if (ctx.Done()) return;
    {
      core::MutexLock lock(mu_);
      if (in_flight_.contains(task.TaskId)) continue;
      auto cool = cool_down_.find(task.TaskId);
      if (cool != cool_down_.end() && now < cool->second) continue;
    }
    if (!WantRepairTask(in, task)) continue;
    if (peers == nullptr) peers = &PeersForTurns(ctx.Token(), now, eligibility->params);
    if (!*peers) {
      // No turns known: the task is left to the miners that know theirs while they have time.
      if (in.now_unix - turn_clock_.TurnsStart(task) < kRepairTurnsUnknownWait.count()) continue;
      ready.emplace_back(std::numeric_limits<size_t>::max(), &task);
      continue;
    }
    const int64_t turns_start = turn_clock_.TurnsStart(task);
    auto full = full_holders_.find(task.TaskId);
    size_t rank = RepairTaskRank(task, env_.own_address, env_.own_address_hex, **peers,
                                 full == full_holders_.end() ? kNoHolders : full->second);
    // The segment's holders as the receipts show, once a task, for the first miners of its
    // order and for the one about to claim it: a claim the block would refuse cools the task
    // down here and costs the miners after this one their turn.
    const bool reached = RepairTurnReached(rank, turns_start, in.now_unix);
    if (full == full_holders_.end() && (reached || rank <= kRepairHoldersReadRank) &&
        receipt_reads < kRepairHoldersReadsPerScan && receipt_reads_.Due(now)) {
      ++receipt_reads;
      if (auto receipts = env_.chain->QueryIntentReceipts(ctx.Token(), task.IntentId)) {
        receipt_reads_.Succeeded();
        full = full_holders_.emplace(task.TaskId, RepairSegmentFullHolders(task, receipts->Receipts))
                   .first;
        rank = RepairTaskRank(task, env_.own_address, env_.own_address_hex, **peers, full->second);
      } else {
        // No more reads this scan, nor until the back-off's wait passed: the node is failing
        // them.
        receipt_reads = kRepairHoldersReadsPerScan;
        receipt_reads_.Failed(now);
        env_.log("repair " + task.TaskId + ": read the intent's receipts: " +
                 receipts.error().Text() + " (turns without the segment's holders this round)");
      }
    }
    if (!RepairTurnReached(rank, turns_start, in.now_unix)) continue;
    ready.emplace_back(rank, &task);
  }
  if (read_failed) {
    scan_reads_.Failed(now);
  } else {
    scan_reads_.Succeeded();
  }
  std::stable_sort(ready.begin(), ready.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [rank, pick] : ready) {
    if (ctx.Done()) return;
    const storage::RepairTaskView& task = *pick;
    {
      core::MutexLock lock(mu_);
      if (in_flight_.contains(task.TaskId)) continue;
      if (running_ >= settings_.concurrency) return;
      ++running_;
      in_flight_.insert(task.TaskId);
    }
    ++started_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Running{std::thread([this, &ctx, task, done, now] {
                                 Worker(ctx, task, now);
                                 done->store(true);
                               }),
                               done});
  }
}

void RepairExecutor::Worker(const Context& ctx, storage::RepairTaskView task,
                            Clock::time_point started) {
  auto st = RunTask(ctx.Token(), task);
  if (!st) {
    env_.log("repair " + task.TaskId + ": " + st.error().Text());
    const std::optional<uint32_t> code = RejectionCode(st.error());
    if (code || st.error().Is(kRepairClaimNotTaken)) {
      // A claim that lost to another miner's is nobody's fault and the task is no longer open:
      // should that claim lapse, the task is to be tried again at once. A refusal of a task
      // still open, or of this miner's own claim, would meet the same refusal again.
      if (auto other = TakenByAnother(ctx.Token(), task)) {
        env_.log("repair " + task.TaskId + ": " + *other + " took the task first");
      } else {
        {
          core::MutexLock lock(mu_);
          cool_down_[task.TaskId] = env_.now() + kRepairCoolDown;
        }
        env_.log(code ? "repair " + task.TaskId + ": chain refused the claim (code=" +
                            std::to_string(*code) + "); cooling down for " +
                            core::FormatDuration(kRepairCoolDown)
                      : "repair " + task.TaskId +
                            ": the claim did not take in its block; cooling down for " +
                            core::FormatDuration(kRepairCoolDown));
      }
    }
  }
  // Before the slot is free, so that the scan its end wakes keeps to the claims' back-off.
  ClaimEnded(!st && !ctx.Done() && !RejectionCode(st.error()) &&
                 st.error().Is(kRepairClaimUnsettled),
             started);
  core::MutexLock lock(mu_);
  --running_;
  in_flight_.erase(task.TaskId);
  wake_ = true;
  cv_.notify_all();
}

void RepairExecutor::ClaimEnded(bool unsettled, Clock::time_point started) {
  core::MutexLock lock(mu_);
  if (!unsettled) {
    claims_.Succeeded();
    claims_due_.reset();
    return;
  }
  if (claim_failed_at_ && started <= *claim_failed_at_) return;
  const Clock::time_point now = env_.now();
  claims_.Failed(now);
  claim_failed_at_ = now;
  claims_due_ = now + std::chrono::duration_cast<Clock::duration>(claims_.Wait());
  env_.log("repair: no new claim for " + core::FormatDuration(claims_.Wait()) +
           ": the last one failed without the chain's refusal");
}

std::optional<std::string> RepairExecutor::TakenByAnother(const http::CancelToken& cancel,
                                                          const storage::RepairTaskView& task) {
  auto now = env_.chain->QueryRepairTask(cancel, task.TaskId);
  if (!now) return std::nullopt;
  const storage::RepairTaskView& t = now->Task;
  if (t.Status != "claimed" && t.Status != "completed") return std::nullopt;
  if (t.Assignee.empty() || SameMinerAddress(t.Assignee, env_.own_address, env_.own_address_hex)) {
    return std::nullopt;
  }
  return t.Assignee;
}

const std::optional<std::vector<RepairPeer>>& RepairExecutor::PeersForTurns(
    const http::CancelToken& cancel, Clock::time_point now, const storage::Params& params) {
  if (peers_asked_ && now >= *peers_asked_) {
    // Read before: again once the read is kept no longer. Never read: once the back-off from
    // the last attempt has passed.
    if (peers_ ? now - *peers_asked_ < kRepairPeersKept : !peer_reads_.Due(now)) return peers_;
  }
  peers_asked_ = now;
  if (auto read = ReadPeers(cancel, UnixSeconds(now), params)) {
    peers_ = std::move(read);
    peer_reads_.Succeeded();
  } else {
    peer_reads_.Failed(now);
  }
  return peers_;
}

std::string RepairExecutor::TurnsLeftText() const {
  if (peers_) {
    return " (turns from the " + std::to_string(peers_->size()) +
           " miners of the last read this round)";
  }
  return " (no turns known: only tasks open for " + core::FormatDuration(kRepairTurnsUnknownWait) +
         " taken this round)";
}

std::optional<std::vector<RepairPeer>> RepairExecutor::ReadPeers(const http::CancelToken& cancel,
                                                                 int64_t now_unix,
                                                                 const storage::Params& params) {
  std::vector<storage::MinerView> miners;
  for (uint32_t page = 0; page < kRepairPeerPages; ++page) {
    auto got = env_.chain->QueryMiners(cancel, kRepairPeerPageLimit,
                                       static_cast<uint32_t>(miners.size()));
    if (!got) {
      env_.log("repair: read registered miners: " + got.error().Text() + TurnsLeftText());
      return std::nullopt;
    }
    const size_t n = got->Miners.size();
    for (storage::MinerView& v : got->Miners) miners.push_back(std::move(v));
    if (!got->Truncated && n < kRepairPeerPageLimit) return RepairPeers(now_unix, params, miners);
    if (n == 0) break;
  }
  // The turns among the miners read: every miner reads the same first pages, so they agree
  // on the order of those, and a miner beyond them still waits for the ones before it.
  env_.log("repair: more than " + std::to_string(miners.size()) +
           " registered miners (turns among those read)");
  return RepairPeers(now_unix, params, miners);
}

core::Result<std::vector<storage::RepairTaskView>> RepairExecutor::FetchCandidates(
    const http::CancelToken& cancel) {
  if (env_.chain == nullptr) {
    return core::Fail("repair tasks come from consensus state: -chain-rpc is not configured");
  }
  storage::RepairTaskScan scan;
  for (;;) {
    const uint32_t offset = scan.NextOffset();
    auto page = env_.chain->QueryRepairTasks(cancel, "pending", kRepairTaskPageLimit, offset);
    if (!page) {
      return core::Fail(core::Error::Wrap(
          "query repair tasks at offset " + std::to_string(offset), page.error()));
    }
    if (scan.Take(*page)) continue;
    if (page->Truncated) {
      env_.log("repair: node truncated the task scan at offset " + std::to_string(offset) +
               "; the rest wait for the next poll");
    }
    return scan.Tasks();
  }
}

std::optional<RepairEligibility> RepairExecutor::ReadEligibility(const http::CancelToken& cancel) {
  auto miner = env_.chain->QueryMiner(cancel, env_.own_address);
  if (!miner) {
    env_.log("repair: read own miner record: " + miner.error().Text() + " (skipping this round)");
    return std::nullopt;
  }
  auto params = env_.chain->QueryParams(cancel);
  if (!params) {
    env_.log("repair: read chain params: " + params.error().Text() + " (skipping this round)");
    return std::nullopt;
  }
  return RepairEligibility{std::move(miner->Miner), std::move(params->Params)};
}

core::Status RepairExecutor::RunTask(const http::CancelToken& parent,
                                     const storage::RepairTaskView& task) {
  if (env_.chain == nullptr || env_.tx == nullptr) {
    return core::Fail("repair executor needs -chain-rpc and a tx client");
  }
  const http::CancelToken cancel = parent.WithTimeout(settings_.task_timeout);
  auto claim = BuildMsgClaimRepair(env_.own_address, task.TaskId);
  if (!claim) return core::Fail(core::Error::Wrap("claim", claim.error()));
  auto claimed_tx = SubmitOne(*env_.tx, cancel, kRepairClaimGas, *claim, kMsgClaimRepairTypeURL);
  if (!claimed_tx) {
    return core::Fail(core::Error::WrapTextOfKind(
        kRepairClaimUnsettled, "claim: " + claimed_tx.error().Text(), claimed_tx.error()));
  }
  const std::string& claim_hash = claimed_tx->hash;

  auto lookup = env_.chain->QueryRepairTaskWithRetry(
      cancel, task.TaskId, [this](const storage::QueryRepairTaskResponse& r) {
        return r.Task.Status == "claimed" &&
               SameMinerAddress(r.Task.Assignee, env_.own_address, env_.own_address_hex);
      });
  if (lookup.error) {
    if (lookup.response) {
      env_.log("repair " + task.TaskId + ": claim not confirmed after 3 re-reads (tx=" +
               claim_hash + " last status=" + lookup.response->Task.Status +
               " assignee=" + lookup.response->Task.Assignee + "); abandoning");
    }
    std::string text = "re-read task after claim (tx=" + claim_hash + "): " +
                       lookup.error->Text() + "; abandoning the claim";
    // The claim's block ran and the task is not this miner's: the block refused the claim
    // (the move would break the segment's diversity, say) or another claim came first.
    if (claimed_tx->inclusion_confirmed && lookup.response) {
      return core::Fail(core::Error::WrapTextOfKind(kRepairClaimNotTaken, std::move(text),
                                                    *lookup.error));
    }
    return core::Fail(
        core::Error::WrapTextOfKind(kRepairClaimUnsettled, std::move(text), *lookup.error));
  }
  // The task as the chain holds it now: with the proof leaf the claim fixed.
  const storage::RepairTaskView& held = lookup.response->Task;

  auto shard = AcquireWhileClaimed(cancel, held);
  if (!shard) return core::Fail(core::Error::Wrap("acquire shard (claim left to lapse)", shard.error()));
  if (auto st = acquirer_.Store(*shard, held); !st) {
    return core::Fail(core::Error::Wrap("store shard (claim left to lapse)", st.error()));
  }
  auto complete = BuildMsgCompleteRepair(env_.own_address, &held, *shard);
  if (!complete) {
    return core::Fail(core::Error::Wrap("build completion (claim left to lapse)", complete.error()));
  }
  auto completed_tx =
      SubmitOne(*env_.tx, cancel, kRepairCompleteGas, *complete, kMsgCompleteRepairTypeURL);
  if (!completed_tx) return core::Fail(core::Error::Wrap("complete", completed_tx.error()));
  return InspectOutcome(cancel, completed_tx->hash, held);
}

core::Result<core::Bytes> RepairExecutor::AcquireWhileClaimed(
    const http::CancelToken& cancel, const storage::RepairTaskView& held) {
  // Seconds of the claim left for a try once `ahead` has passed, less the completion's margin.
  const auto left_after = [&](std::chrono::milliseconds ahead) {
    return held.ClaimDeadlineUnix - UnixSeconds(env_.now()) -
           std::chrono::ceil<std::chrono::seconds>(ahead).count() -
           kRepairCompletionMargin.count();
  };
  // The first try ends with the claim, as the later ones do: a copy in hand after it could
  // only be completed as obsolete, and its reads would have held the holders for nothing.
  // (The miner's own copy needs no time.)
  const http::CancelToken first =
      held.ClaimDeadlineUnix > 0
          ? cancel.WithTimeout(std::chrono::seconds(
                std::max<int64_t>(held.ClaimDeadlineUnix - UnixSeconds(env_.now()), 0)))
          : cancel;
  ShardReads reads;
  // The source shards a try's rebuild read while short of enough: the next try reads only the
  // others. Dropped with the acquisition.
  KeptShards kept;
  auto shard = acquirer_.Fetch(first, held, &reads, &kept);
  std::chrono::milliseconds wait = kRepairFirstRetryWait;
  for (int retry = 0; !shard && retry < kRepairAcquireRetries && held.ClaimDeadlineUnix > 0 &&
                      left_after(wait) > 0;
       ++retry, wait *= 2) {
    env_.log("repair " + held.TaskId + ": acquire shard: " + shard.error().Text() +
             "; trying again in " + core::FormatDuration(wait) + " while the claim lasts");
    const core::Status waited = env_.wait(cancel, wait);
    const int64_t left = left_after(std::chrono::milliseconds::zero());
    if (!waited || left <= 0) break;
    shard = acquirer_.Fetch(cancel.WithTimeout(std::chrono::seconds(left)), held, &reads, &kept);
  }
  if (shard) {
    const int direct = reads.direct, relayed = reads.relayed;
    env_.log("repair " + held.TaskId + ": shard in hand" +
             (direct + relayed == 0
                  ? std::string(" from the miner's own store")
                  : ": " + std::to_string(direct) + " read from holders directly, " +
                        std::to_string(relayed) + " through the gateway's relay"));
  }
  return shard;
}

core::Status RepairExecutor::InspectOutcome(const http::CancelToken& cancel,
                                            const std::string& tx_hash,
                                            const storage::RepairTaskView& task) {
  auto lookup = env_.chain->QueryRepairTaskWithRetry(
      cancel, task.TaskId,
      [](const storage::QueryRepairTaskResponse& r) { return r.Task.Status != "claimed"; });
  if (lookup.error) {
    return core::Fail(core::Error::Wrap(
        "complete submitted (tx=" + tx_hash + ") but the outcome read failed", *lookup.error));
  }
  const std::string& status = lookup.response->Task.Status;
  if (status == "pending") {
    return core::Fail("complete returned success but the chain RELEASED the claim (tx=" + tx_hash +
                      "): task back to pending, not paid");
  }
  if (status != "completed") {
    return core::Fail("complete submitted (tx=" + tx_hash + ") but the task is " +
                      core::Quote(status) + "; not a paid completion");
  }
  if (task.Reason == "miner_drain") {
    auto slot = DrainSlotHeldBySelf(cancel, task);
    if (!slot) {
      env_.log("repair " + task.TaskId + ": closed (tx=" + tx_hash +
               ") but the payout could not be verified: " + slot.error().Text());
      return {};
    }
    if (!slot->held) {
      env_.log("repair " + task.TaskId + ": closed OBSOLETE (tx=" + tx_hash + "): slot " +
               std::to_string(task.SegmentIndex) + "/" + std::to_string(task.ShardIndex) +
               " of intent " + task.IntentId + " is held by " + core::Quote(slot->holder) +
               ", not this miner; no payout");
      return {};
    }
  }
  env_.log("repair " + task.TaskId + ": completed (tx=" + tx_hash +
           "), receipt slot held; nominal reward " +
           FormatOST(task.Reward.value_or(core::BigInt(0))) +
           " (chain pays the escrow/pool-capped amount)");
  return {};
}

core::Result<RepairExecutor::DrainSlot> RepairExecutor::DrainSlotHeldBySelf(
    const http::CancelToken& cancel, const storage::RepairTaskView& task) {
  auto receipts = env_.chain->QueryIntentReceipts(cancel, task.IntentId);
  if (!receipts) {
    return core::Fail(
        core::Error::Wrap("read receipts for intent " + task.IntentId, receipts.error()));
  }
  for (const storage::MinerReceipt& r : receipts->Receipts) {
    if (r.SegmentIndex != task.SegmentIndex || r.ShardIndex != task.ShardIndex) continue;
    return DrainSlot{SameMinerAddress(r.MinerAddress, env_.own_address, env_.own_address_hex),
                     r.MinerAddress};
  }
  return DrainSlot{};
}

}  // namespace zelk::miner
