// The miner exit status and the chain's intent totals.
#include <algorithm>
#include <limits>
#include <map>

#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/state/intent_totals.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/service/queries/query_scans.h"
#include "x/storage/keeper/service/queries/query_server.h"
#include "x/storage/keeper/service/queries/query_text.h"
#include "x/storage/types/records/state_receipt.h"

namespace zelk::storage::keeper {
namespace {

// One prefix byte, the 32-byte intent id from byte 1, the 4-byte miner id from byte 33, and two
// last bytes that are not read here.
constexpr size_t kPendingActivationKeyLen = 39;
constexpr size_t kMaxPendingIntents = 100;
constexpr uint8_t kMinerDraining = 2;

// Status 5 is the one ChainStats counts as finalized; rows of an intent at 5, or at 3, are passed
// over by the exit status.
bool Unfinalized(uint8_t status) { return status == 1 || status == 2 || status == 4; }

// Reads bytes 33 to 36, so the key's length has to be tested first; the || in the walk below puts
// that test ahead of this call.
uint32_t MinerIdAt(const core::Bytes& key) {
  return static_cast<uint32_t>(ReadBigEndian(key, 33, 4));
}

// a + b for the signed total, held at the largest signed 64-bit value instead of wrapping.
int64_t SaturatingAdd(int64_t total, uint64_t bytes) {
  // `total` must not be negative, or kMax - total overflows. The comparison is made unsigned,
  // before `bytes` is narrowed: with total at kMax - 10, 4 bytes give kMax - 6, while 25 exceed
  // the room of 10 and give kMax.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const uint64_t room = static_cast<uint64_t>(kMax - total);
  return bytes >= room ? kMax : total + static_cast<int64_t>(bytes);
}

}  // namespace

// Joins the miner record with two walks, of pending activations and of delete tasks, and derives
// the blockers last because one of them needs a count from the first walk. Activation keys start
// with the intent id, so the whole prefix is walked and other miners' rows are dropped.
core::Result<QueryMinerExitStatusResponse> StorageQueryServer::MinerExitStatus(
    const Call& c, const QueryMinerExitStatusRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  ASSIGN_OR_RETURN(Address address, queryAddr20(req.MinerAddress));
  auto got = GetMinerByAddress(k_, ctx, address);
  if (!got) return std::unexpected(Internal(got.error()));
  if (!got->found) return std::unexpected(NotFound("miner not found"));
  const storage::Miner& m = got->value;
  auto params = GetParams(k_, ctx);
  if (!params) return std::unexpected(Internal(params.error()));

  QueryMinerExitStatusResponse r;
  r.MinerAddress = renderAddrBech32(m.Address);
  r.MinerAddressEvm = renderAddrEvm(m.Address);
  r.Status = minerStatusString(m.Status);
  r.Draining = m.Status == kMinerDraining;
  r.UsedBytes = m.UsedBytes;
  r.StoredBytes = m.StoredBytes;
  r.ReservedBytes = m.ReservedBytes;
  r.DrainEscrow = core::BigInt(0);
  r.DrainRequired = core::BigInt(0);
  // 0 stands both for no queued redemption and for a failed read of the queue.
  r.RedeemAtUnix = minerRedeemAt(k_, ctx, m.MinerID);
  r.CooldownSeconds = params->MinerCooldownSeconds;

  // Maps an intent id to its index in r.PendingIntents, so several shards of one intent add up in
  // one entry. An index stays valid when push_back moves the vector's elements; a pointer would
  // not.
  std::map<Hash, size_t> entries;
  // A false answer ends the walk without an error, so a failed read is kept here and tested after
  // the walk's own status.
  std::optional<core::Error> failed;
  core::Status walked = ScanPrefixRows(
      k_, ctx, core::Bytes{prefix::kPendingActivation},
      [&](const PrefixRow& row) -> core::Result<bool> {
        if (row.key.size() != kPendingActivationKeyLen || MinerIdAt(row.key) != m.MinerID) {
          return true;
        }
        Hash intent_id{};
        std::copy(row.key.begin() + 1, row.key.begin() + 33, intent_id.begin());
        auto intent = GetIntent(k_, ctx, intent_id);
        if (!intent) {
          failed = intent.error();
          return false;
        }
        if (!intent->found || !Unfinalized(intent->value.Status)) return true;
        // Counts rows, not intents, and before the cap is tested: three rows of one intent add 3
        // here and one list entry. The walk goes on past the cap to complete this count, while the
        // byte sums cover the listed intents.
        ++r.UnfinalizedReceipts;
        auto at = entries.find(intent_id);
        if (at == entries.end()) {
          if (r.PendingIntents.size() >= kMaxPendingIntents) {
            r.Truncated = true;
            return true;
          }
          const storage::Intent& in = intent->value;
          MinerPendingIntent e;
          e.IntentId = intentIDText(intent_id);
          e.Kind = "unfinalized";
          e.Owner = renderAddrBech32(in.Owner);
          e.OwnerEvm = renderAddrEvm(in.Owner);
          e.IntentBytes = in.FileSize;
          e.DeadlineUnix = in.DeadlineUnix;
          e.Status = intentStatusString(in.Status);
          at = entries.emplace(intent_id, r.PendingIntents.size()).first;
          r.PendingIntents.push_back(std::move(e));
        }
        auto pending = DecodePendingActivation(row.value);
        if (!pending) {
          failed = pending.error();
          return false;
        }
        r.PendingIntents[at->second].MinerBytes += pending->ShardSize;
        r.PendingUnfinalizedBytes += pending->ShardSize;
        return true;
      });
  if (!walked) return std::unexpected(Internal(walked.error()));
  if (failed) return std::unexpected(Internal(*failed));
  r.PendingReservedBytes = m.ReservedBytes;

  // The counters overlap: a task with Status 1 and Reason 2 raises CleanupPending, DrainTasksTotal
  // and DrainTasksPending.
  core::Status tasks = scanMinerDeleteTasks(k_, ctx, m.MinerID, [&](const DeleteTask& t) {
    if (t.Status == 1) ++r.CleanupPending;
    if (t.Reason == 2) {
      ++r.DrainTasksTotal;
      if (t.Status == 1) ++r.DrainTasksPending;
      if (t.Status == 2) ++r.DrainTasksDone;
    }
    return true;
  });
  if (!tasks) return std::unexpected(Internal(tasks.error()));

  // The conditions are tested independently, so a miner can have up to four blockers, in the order
  // of the calls below.
  auto block = [&](bool holds, std::string code, std::string detail) {
    if (!holds) return;
    MinerExitBlocker b;
    b.Code = std::move(code);
    b.Detail = std::move(detail);
    r.Blockers.push_back(std::move(b));
  };
  block(m.StoredBytes != 0, "active_storage", "miner still holds active storage");
  block(m.ReservedBytes != 0, "pending_reservations",
        "miner still holds pending assignment reservations");
  block(m.ActiveReceipts != 0, "active_receipts", "miner still holds active receipts");
  block(r.UnfinalizedReceipts != 0, "unfinalized_receipts",
        "miner still holds unfinalized storage receipts");
  return r;
}

core::Result<QueryChainStatsResponse> StorageQueryServer::ChainStats(
    const Call& c, const QueryChainStatsRequest&) {
  chain::Context& ctx = chain::UnwrapContext(c);
  QueryChainStatsResponse r;
  // The running totals where the chain keeps them; the walk of every intent otherwise.
  auto totals = GetIntentTotals(k_, ctx);
  if (!totals) return std::unexpected(Internal(totals.error()));
  if (*totals) {
    // The minimum is taken in 128 bits, so the cast that follows is in range.
    constexpr auto kMaxBytes = static_cast<unsigned __int128>(INT64_MAX);
    r.IntentsTotal = (*totals)->intents;
    r.IntentsFinalized = (*totals)->finalized;
    r.TotalUploadedBytes = static_cast<int64_t>(std::min((*totals)->committed_bytes, kMaxBytes));
    return r;
  }
  std::optional<core::Error> failed;
  core::Status walked = scanIntents(k_, ctx, [&](const Hash& id, const storage::Intent& in) {
    ++r.IntentsTotal;
    if (in.Status == 5) ++r.IntentsFinalized;
    auto summary = GetCommitSummary(k_, ctx, id, in.SegmentCount);
    if (!summary) {
      failed = summary.error();
      return false;
    }
    // An intent without a commit summary still counts in the totals above but adds no bytes.
    if (summary->found) {
      r.TotalUploadedBytes = SaturatingAdd(r.TotalUploadedBytes, summary->value.CommittedBytes);
    }
    return true;
  });
  if (!walked) return std::unexpected(Internal(walked.error()));
  if (failed) return std::unexpected(Internal(*failed));
  return r;
}

}  // namespace zelk::storage::keeper
