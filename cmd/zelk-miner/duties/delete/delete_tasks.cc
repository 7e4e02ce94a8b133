/*
 * Turns the miner's board of delete tasks into removed shard files and completion messages.
 * DeleteLoop runs DeleteOnce, which takes one listing of pending tasks and hands its rows one at a
 * time to ProcessDeleteTask. Each row must agree with its own task id, and with the chain's list
 * when there is one, before a file is touched. Drain tasks then pass through KeepForDrain, which
 * may keep the bytes or leave the task pending. Removal comes before the completion message, so
 * the chain is not told of a deletion that failed on disk.
 */
#include "cmd/zelk-miner/duties/delete/delete_tasks.h"

#include <utility>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/duties/delete/delete_task_id.h"
#include "cmd/zelk-miner/gateway/shard_grid.h"
#include "cmd/zelk-miner/store/partial_files.h"
#include "cmd/zelk-miner/store/shard_keys.h"
#include "cmd/zelk-miner/text/account_forms.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/encoding/url_escape.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::miner {
namespace {

// An intent in one of these states, with its deadline at most this far behind, still accepts
// commits, so a sibling receipt of this miner may yet appear.
constexpr int64_t kCommitGraceSeconds = 60;

// A deadline of 0 counts as no deadline, so the status alone decides. Otherwise the last accepted
// second is the deadline plus the grace: with a deadline of 1000, a clock of 1060 still gives true
// and 1061 gives false.
bool AcceptsCommits(const storage::IntentView& intent, int64_t now_unix) {
  const std::string& s = intent.Status;
  if (s != "pending" && s != "uploaded" && s != "committing") return false;
  return intent.DeadlineUnix == 0 || intent.DeadlineUnix + kCommitGraceSeconds >= now_unix;
}

// Whether the row names the intent, shard and slot that its task id encodes. The row's intent
// may be in any of its written forms (the views' "intent_" one, the bare digits); its shard key
// is compared in the store's key form.
bool RowMatchesID(const DeleteTaskRow& row, std::string_view key,
                  const storage::DeleteTaskFields& id) {
  // All four parts must agree, because RemoveShardFiles later works from the row's intent and key,
  // not from the id's. A row for slot 1/2 whose id encodes 1/3 is refused even when both hashes
  // match.
  return IntentHex(row.intent_id) == core::HexEncode(id.intent_id) &&
         ShardKey(key) == core::HexEncode(id.shard_hash) && row.segment_index == id.segment &&
         row.shard_index == id.shard;
}

}  // namespace

DeleteTasks::DeleteTasks(Miner& miner, WallClock clock, WaitFn wait, JitterFn jitter)
    : m_(miner), clock_(std::move(clock)), wait_(std::move(wait)), jitter_(std::move(jitter)) {}

// Pages by offset until a page is empty, is short or brings no new id, or until 20 pages are read.
// One listing therefore holds at most 20,000 rows. An error on a later page discards the rows
// already gathered.
core::Result<std::vector<DeleteTaskRow>> DeleteTasks::FetchDeleteTasks(const Context& ctx,
                                                                       std::string_view status) {
  std::vector<DeleteTaskRow> out;
  std::set<std::string> seen;
  size_t offset = 0;
  for (int page = 0; page < kDeleteBoardMaxPages; ++page) {
    const std::string path = "/delete-tasks?status=" + encoding::QueryEscape(status) +
                             "&miner=" + encoding::QueryEscape(m_.address_hex) +
                             "&limit=" + std::to_string(kDeleteBoardPageSize) +
                             "&offset=" + std::to_string(offset);
    ASSIGN_OR_RETURN(GatewayReply reply, m_.Get(ctx, path));
    if (reply.status != 200) return core::Fail("HTTP " + std::to_string(reply.status));
    ASSIGN_OR_RETURN(std::vector<DeleteTaskRow> rows, ReadDeleteTaskPage(reply.body));
    if (rows.empty()) break;
    size_t fresh = 0;
    for (auto& row : rows) {
      // Offset paging over a board that changes between requests can show a row twice; the first
      // copy is kept. The id goes into the set before the row is moved from.
      if (!seen.insert(row.task_id).second) continue;
      out.push_back(std::move(row));
      ++fresh;
    }
    // A page of 400 rows ends the listing without another request. The second test stops a gateway
    // that repeats the same full page whatever the offset.
    if (rows.size() < static_cast<size_t>(kDeleteBoardPageSize) || fresh == 0) break;
    // The offset is a position on the board, so repeated rows count too: a first page of 1000 rows
    // with 10 repeats adds 990 to the result but moves the offset to 1000.
    offset += rows.size();
  }
  return out;
}

// Needs a non-null DutyQueries(), which ListDeleteTasks checks before the call. Here the node's
// Truncated flag, not the page size, tells whether more follows.
core::Result<std::set<std::string>> DeleteTasks::ChainTaskIDs(const Context& ctx,
                                                              std::string_view status) {
  std::set<std::string> ids;
  uint32_t offset = 0;
  for (int page = 0; page < kDeleteBoardMaxPages; ++page) {
    ASSIGN_OR_RETURN(storage::QueryDeleteTasksResponse resp,
                     m_.DutyQueries()->QueryDeleteTasks(ctx.Token(), m_.address, status,
                                                        kDeleteBoardPageSize, offset));
    for (const auto& t : resp.Tasks) ids.insert(t.TaskId);
    // An empty page ends the loop even when it is marked truncated, since the offset could not
    // advance.
    if (!resp.Truncated || resp.Tasks.empty()) break;
    // Advancing by what arrived rather than by the page size skips nothing if the node returns
    // fewer: 200 ids of the 1000 asked for make the next offset 200.
    offset += static_cast<uint32_t>(resp.Tasks.size());
  }
  return ids;
}

// The chain is asked only when the board has rows. An unset on_chain makes ProcessDeleteTask skip
// its membership check, while an empty set makes it refuse every row. A failed chain query
// therefore fails the whole listing instead of leaving the set unset.
core::Result<DeleteTaskListing> DeleteTasks::ListDeleteTasks(const Context& ctx,
                                                             std::string_view status) {
  DeleteTaskListing listing;
  ASSIGN_OR_RETURN(listing.rows, FetchDeleteTasks(ctx, status));
  if (m_.DutyQueries() != nullptr && !listing.rows.empty()) {
    auto ids = ChainTaskIDs(ctx, status);
    if (!ids) return core::Fail(core::Error::Wrap("chain delete tasks", ids.error()));
    listing.on_chain = std::move(*ids);
  }
  return listing;
}

// True means the bytes must stay, false that they may go. `deferred` is set as well when the task
// must also stay unconfirmed. The intent's state is read before its receipts: once it no longer
// accepts commits, the receipts read afterwards cannot miss a sibling that was still to be
// committed.
core::Result<bool> DeleteTasks::KeepForDrain(const Context& ctx, const DeleteTaskRow& task,
                                             const std::string& key, bool& deferred) {
  const std::string& id = task.task_id;
  // Only drain tasks stop here without a chain client; tasks with another reason never reach this
  // method.
  if (m_.DutyQueries() == nullptr) {
    return core::Fail("drain delete " + id +
                      ": no -chain-rpc to verify sibling receipts; refusing to delete blind");
  }
  auto intent = m_.DutyQueries()->QueryIntentWithRetry(ctx.Token(), task.intent_id);
  if (!intent) {
    return core::Fail(core::Error::Wrap("drain delete " + id + ": read intent state",
                                        intent.error()));
  }
  // A reply with no intent id gives nothing to hold the bytes for, so the caller goes on to remove
  // them.
  if (intent->Intent.IntentId.empty()) return false;
  if (AcceptsCommits(intent->Intent, UnixSeconds(clock_()))) {
    m_.Log()("drain hand-over: kept shard " + key + " for intent " + task.intent_id + " (task " +
             id + "): the intent still accepts commits, so a sibling receipt can appear after " +
             "any snapshot; retrying once it finalizes");
    deferred = true;
    return true;
  }
  auto receipts = m_.DutyQueries()->QueryIntentReceipts(ctx.Token(), task.intent_id);
  if (!receipts) {
    return core::Fail(core::Error::Wrap("drain delete " + id + ": read sibling receipts",
                                        receipts.error()));
  }
  // The store's path is made from intent and shard key without the slot, so slots with identical
  // bytes share one file. A task for slot 3/1 must not remove it while this miner has a receipt
  // for the same hash at 3/4.
  for (const auto& r : receipts->Receipts) {
    if (!SameShardHash(r.ShardHash, key)) continue;
    if (!SameMinerAddress(r.MinerAddress, m_.address, m_.address_hex)) continue;
    if (r.SegmentIndex == task.segment_index && r.ShardIndex == task.shard_index) {
      // The slot came back to this miner (a later repair): the chain holds it to these bytes
      // again and refuses the completion while this task is the slot's current one. The task
      // waits for its deadline.
      m_.Log()("drain hand-over: kept shard " + key + " for intent " + task.intent_id +
               " (task " + id + "): the slot is this miner's again");
      deferred = true;
      return true;
    }
    m_.Log()("drain hand-over: kept shard " + key + " for intent " + task.intent_id + " (task " +
             id + "): a sibling slot still holds these bytes");
    // `deferred` stays false, so the caller still confirms: the slot is released while the file
    // remains for its sibling.
    return true;
  }
  return false;
}

core::Result<bool> DeleteTasks::RemoveShardFiles(const DeleteTaskRow& task,
                                                 const std::string& key) {
  ShardStore& store = m_.Store();
  // The board may name the intent in another form than the upload did, and an older store may
  // hold the shard under that form: the file goes under every spelling, the canonical first.
  bool removed = false;
  for (const std::string& p : store.ShardPaths(task.intent_id, key)) {
    auto gone = store.RemoveFile(p);
    if (!gone) return core::Fail(core::Error::Wrap("remove " + p, gone.error()));
    removed = removed || *gone;
  }
  // The flat file's path comes from the shard key alone, so two intents with the same shard would
  // meet in it. The intent recorded for it decides whether this task may remove it.
  if (const std::string legacy = store.LegacyShardPath(key);
      !legacy.empty() && SameIntentId(store.LegacyShardIntent(key), task.intent_id)) {
    auto flat = store.RemoveFile(legacy);
    if (!flat) return core::Fail(core::Error::Wrap("remove " + legacy, flat.error()));
    removed = removed || *flat;
    // "x.bin" becomes "x", then "x.meta". The .meta goes after the data file, so if removing the
    // data fails, the record that ties it to the intent is still there for the next attempt. Its
    // own removal affects neither the result nor the error.
    std::string meta = legacy;
    if (meta.ends_with(".bin")) meta.resize(meta.size() - 4);
    (void)store.RemoveFile(meta + ".meta");
  }
  // Comes last, since a directory goes only once it is empty; one that still holds other shards of
  // the intent stays.
  for (const std::string& dir : store.ShardDirsFor(task.intent_id)) store.RemoveDirIfEmpty(dir);
  return removed;
}

// `confirm` separates the two kinds of row: a pending task ends with a completion message, an
// expired one only loses its files. The checks of id, path, row and chain list all come before the
// first removal, so a refused row changes nothing on disk.
core::Result<DeleteTaskResult> DeleteTasks::ProcessDeleteTask(const Context& ctx, bool confirm,
                                                              const DeleteTaskRow& task,
                                                              const DeleteTaskListing& listing) {
  const std::string& id = task.task_id;
  if (id.empty()) return core::Fail("task has no id");
  // The id is read for expired rows too: it is what says which file the task may remove.
  auto parsed = ParseDeleteTaskText(id);
  if (!parsed) return core::Fail(core::Error::Wrap("delete task " + id, parsed.error()));
  const std::string key = task.shard_hash.empty() ? task.shard_cid : task.shard_hash;
  const std::string path = m_.Store().ShardPath(task.intent_id, key);
  // The path serves only to test that intent and key form a usable file name; RemoveShardFiles
  // builds its own paths.
  if (path.empty()) {
    return core::Fail("unusable shard " + core::Quote(key) + " for intent " +
                      core::Quote(task.intent_id));
  }
  if (!RowMatchesID(task, key, parsed->fields)) {
    return core::Fail("delete task " + id + ": the row names intent " +
                      core::Quote(task.intent_id) + " shard " + core::Quote(key) + " slot " +
                      std::to_string(task.segment_index) + "/" +
                      std::to_string(task.shard_index) + ", not those of its id");
  }
  if (listing.on_chain && !listing.on_chain->contains(id)) {
    return core::Fail("delete task " + id + ": not among this miner's " +
                      std::string(confirm ? "pending" : "expired") + " tasks on the chain");
  }
  const bool drain = task.reason == kDrainReason;
  DeleteTaskResult result;
  bool kept = false;
  if (drain) {
    ASSIGN_OR_RETURN(kept, KeepForDrain(ctx, task, key, result.deferred));
  }
  // A task kept while its intent accepts commits stays pending: confirming it would end the
  // task for good and leave the bytes on disk with nothing left to remove them.
  if (result.deferred) return result;
  // An error here returns before anything is submitted, so the task is not confirmed while the
  // removal is incomplete.
  if (!kept) {
    ASSIGN_OR_RETURN(result.removed, RemoveShardFiles(task, key));
  }
  const std::string what = "shard " + key + " for intent " + task.intent_id + " (task " + id + ")";
  if (!confirm) {
    if (result.removed) m_.Log()("removed expired " + what);
    return result;
  }
  storage::MsgCompleteDelete msg;
  msg.Signer = m_.address;
  // The message carries the 32 raw bytes derived from the id, not the board's text.
  msg.TaskId.assign(parsed->id.begin(), parsed->id.end());
  ASSIGN_OR_RETURN(core::Bytes value, msg.Marshal());
  auto sent = m_.Tx().SubmitMaybeFree(
      ctx.Token(), kCompleteDeleteGas, true,
      {TxMessage{std::string(kMsgCompleteDeleteTypeURL), std::move(value)}});
  if (!sent) {
    // The separate kind lets DeleteOnce tell a failed confirmation from a failed check or removal.
    // By now the files are already gone, unless they were kept.
    return core::Fail(
        core::Error::WrapTextOfKind(kDeleteNotConfirmed, "confirm: " + sent.error().Text(),
                                    sent.error()));
  }
  result.confirmed = true;
  if (!sent->inclusion_confirmed) {
    m_.Log()("delete task " + id + ": " + (kept ? "kept " : "deleted ") + what +
             "; MsgCompleteDelete submitted (tx " + sent->hash +
             "), inclusion not confirmed");
  } else if (drain && kept) {
    m_.Log()("drain hand-over: confirmed slot release for shard " + key + " intent " +
             task.intent_id + " (task " + id + "); local bytes kept for a sibling slot");
  } else if (drain) {
    m_.Log()("drain hand-over: deleted " + what + "; the slot now belongs to the new holder");
  } else {
    m_.Log()("deleted " + what);
  }
  return result;
}

bool DeleteTasks::DeleteOnce(const Context& ctx) {
  auto listing = ListDeleteTasks(ctx, "pending");
  if (!listing) {
    m_.Log()("delete poll failed: " + listing.error().Text());
    return false;
  }
  for (size_t i = 0; i < listing->rows.size(); ++i) {
    // A context that has ended counts as a good tick, so stopping midway is not recorded as a
    // failure.
    if (ctx.Done()) return true;
    const DeleteTaskRow& task = listing->rows[i];
    auto r = ProcessDeleteTask(ctx, true, task, *listing);
    if (r) continue;
    m_.Log()("delete task " + task.task_id + ": " + r.error().Text());
    // Both conditions are needed: a failed drain query or file removal concerns its own task, and
    // the loop moves on. With 10 rows and such a failure at i = 3, 6 are reported as left.
    if (r.error().Is(kDeleteNotConfirmed) && RecoverableChainError(r.error())) {
      // The same would meet every task after it: they wait for the next tick.
      if (const size_t left = listing->rows.size() - i - 1; left > 0) {
        m_.Log()("delete: " + std::to_string(left) +
                 " task(s) left for the next poll (the chain is not taking confirmations)");
      }
      return false;
    }
  }
  return true;
}

void DeleteTasks::SweepStalePartials(Duration max_age) {
  if (m_.shard_dir.empty()) return;
  const StaleRemoval r = RemoveStalePartials(m_.shard_dir, max_age, clock_());
  if (r.error) m_.Log()("partial sweep: " + r.error->Text());
  // Checked even after an error, so files removed before the failure are still reported.
  if (r.count > 0) {
    m_.Log()("partial sweep: removed " + std::to_string(r.count) +
             " abandoned staging file(s), " + std::to_string(r.bytes) + " bytes");
  }
}

// The wait comes first, so the first tick runs after one pause, not at once. With a 60 second
// interval the back-off's ceiling is 240 seconds.
void DeleteTasks::DeleteLoop(const Context& ctx, Duration interval) {
  std::optional<std::chrono::system_clock::time_point> last_sweep;
  FailureBackOff<std::chrono::system_clock::time_point> ticks(interval, 4 * interval, jitter_);
  while (wait_(ctx, ticks.Pause(interval))) {
    if (DeleteOnce(ctx)) {
      ticks.Succeeded();
    } else {
      ticks.Failed(clock_());
    }
    const auto now = clock_();
    // The sweep does not depend on the tick's outcome, so staging files are cleared even while the
    // gateway is unreachable. At one tick a minute it runs on about every tenth.
    if (!last_sweep || now - *last_sweep >= kPartialSweepEvery) {
      SweepStalePartials(kPartialSweepMaxAge);
      last_sweep = now;
    }
  }
}

}  // namespace zelk::miner
