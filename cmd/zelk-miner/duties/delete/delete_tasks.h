// The miner's delete tasks: reading its board from the gateway, removing the shard files the
// tasks name, confirming pending tasks on the chain with a fee-free MsgCompleteDelete, the
// regular duty (every 60 s) and the sweep of abandoned staging files (at most every 10 min).
//
// A row of the board is outside input: a file is removed only when the row's intent id, shard
// key and slot are the ones its task id encodes, and, with a chain query client, only when the
// chain lists that task id among the miner's tasks of the row's kind (pending or expired).
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/failure_backoff.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "cmd/zelk-miner/duties/delete/delete_task_board.h"
#include "cmd/zelk-miner/intake/upload_authorizer.h"
#include "platform/core/error.h"

namespace zelk::miner {

class Miner;

inline constexpr std::string_view kMsgCompleteDeleteTypeURL = "/zelk.storage.MsgCompleteDelete";
inline constexpr uint64_t kCompleteDeleteGas = 500'000;
// Board pages: at most 20 of 1000 rows.
inline constexpr int kDeleteBoardPageSize = 1000;
inline constexpr int kDeleteBoardMaxPages = 20;
inline constexpr std::chrono::minutes kPartialSweepEvery{10};
inline constexpr std::chrono::hours kPartialSweepMaxAge{1};
// A pending task's MsgCompleteDelete that the chain did not take.
inline constexpr core::ErrorKind kDeleteNotConfirmed{"delete", 1};

// One listing of a kind of tasks: the board's rows, and with a chain query client the text
// ids that the chain lists for this miner in that state.
struct DeleteTaskListing {
  std::vector<DeleteTaskRow> rows;
  std::optional<std::set<std::string>> on_chain;
};

// What handling one task did.
struct DeleteTaskResult {
  bool removed = false;    // a shard file went
  bool confirmed = false;  // MsgCompleteDelete was submitted without error
  // The bytes were kept because the intent still accepts commits, or because the task's own
  // slot is this miner's again: the task was left pending, to be handled again on a later
  // listing.
  bool deferred = false;
};

class DeleteTasks {
 public:
  // `miner` outlives the object; `clock` gives the current time and `wait` every wait of the
  // duty loop; `jitter` scales the loop's back-off after failed ticks (failure_backoff.h).
  DeleteTasks(Miner& miner, WallClock clock, WaitFn wait, JitterFn jitter = JitterDelay);

  // The board's rows of `status` ("pending" or "expired"), in the gateway's order, each task
  // id once. Errors: the transport's unchanged, "HTTP %d", the page decoder's.
  core::Result<std::vector<DeleteTaskRow>> FetchDeleteTasks(const Context& ctx,
                                                            std::string_view status);
  // The board's rows and, with a chain query client, the chain's task ids of `status` (at
  // most 20 pages of 1000). Errors: FetchDeleteTasks's; "chain delete tasks: %w".
  core::Result<DeleteTaskListing> ListDeleteTasks(const Context& ctx, std::string_view status);

  // Handles one row of `listing` (confirm: a pending task). Errors: "task has no id";
  // "delete task %s: %w" (the id does not parse); "unusable shard %q for intent %q";
  // "delete task %s: the row names intent %q shard %q slot %d/%d, not those of its id";
  // "delete task %s: not among this miner's %s tasks on the chain"; the drain hand-over's;
  // "remove %s: %w"; "confirm: %w" (of kind kDeleteNotConfirmed).
  core::Result<DeleteTaskResult> ProcessDeleteTask(const Context& ctx, bool confirm,
                                                   const DeleteTaskRow& task,
                                                   const DeleteTaskListing& listing);

  // One tick of the duty: lists the pending tasks ("delete poll failed: %v") and handles each
  // with confirmation ("delete task %s: %v" for each failure). A confirmation that failed in a
  // way a later attempt may cure (the chain unavailable, RecoverableChainError) ends the tick:
  // the tasks after it wait for the next. False when the listing failed or the tick ended so.
  bool DeleteOnce(const Context& ctx);
  // Removes staging files at least `max_age` old anywhere under the shard directory.
  void SweepStalePartials(Duration max_age);
  // Every `interval` until the context ends: DeleteOnce, then the staging sweep when 10
  // minutes have passed since the last one (the first tick always sweeps). After a failed tick
  // the wait before the next doubles from the interval up to four intervals.
  void DeleteLoop(const Context& ctx, Duration interval);

 private:
  core::Result<bool> KeepForDrain(const Context& ctx, const DeleteTaskRow& task,
                                  const std::string& key, bool& deferred);
  // Removes the shard's file under each spelling of the task's intent, the flat legacy file
  // when its .meta names that intent, and the intent's directories that this leaves empty.
  core::Result<bool> RemoveShardFiles(const DeleteTaskRow& task, const std::string& key);
  core::Result<std::set<std::string>> ChainTaskIDs(const Context& ctx, std::string_view status);

  Miner& m_;
  WallClock clock_;
  WaitFn wait_;
  JitterFn jitter_;
};

}  // namespace zelk::miner
