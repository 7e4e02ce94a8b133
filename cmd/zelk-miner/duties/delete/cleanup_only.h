// The cleanup-only mode: board passes over the miner's pending and expired delete tasks, one
// after another 2 s apart, until the board has stayed empty for the idle time; then the
// program ends. Persistent failure ends the mode with an error (the daemon exits with status
// 1): ten unreadable boards in a row, or thirty busy passes in a row without progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "cmd/zelk-miner/duties/delete/delete_tasks.h"
#include "cmd/zelk-miner/intake/upload_authorizer.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"

namespace zelk::miner {

class Miner;

inline constexpr std::chrono::seconds kCleanupPassGap{2};
inline constexpr int kCleanupMaxFailedPasses = 10;
inline constexpr int kCleanupMaxStalledPasses = 30;

// The counts of one board pass.
struct CleanupReport {
  int64_t pending = 0;    // pending tasks listed
  int64_t completed = 0;  // pending tasks handled and confirmed without error
  int64_t expired = 0;    // expired tasks listed
  int64_t removed = 0;    // expired tasks whose shard file was removed
  int64_t failed = 0;     // tasks of either kind whose handling failed
  int64_t left = 0;       // pending - completed
};

// "cleanup-status: " and the report as one JSON object without blanks, keys in the order of
// the record: {"pending":0,"completed":0,"expired":0,"removed":0,"failed":0,"left":0}.
std::string CleanupStatusLine(const CleanupReport& r);

// The counts reached, and the error that ended the pass early: "list pending delete tasks:
// %w", "list expired delete tasks: %w", or the context's error. `deferred` counts the pending
// drain tasks whose bytes were kept while their intent still accepts commits: they are among
// `left` (they stay pending on purpose and come back once the intent finalizes), but they are
// no stalled work.
struct CleanupPassResult {
  CleanupReport report;
  int64_t deferred = 0;
  std::optional<core::Error> error;
};
CleanupPassResult CleanupPass(const Context& ctx, DeleteTasks& tasks, const core::LogFn& log);

// The mode. `clock` runs the idle time (a negative idle time counts as 0) and `wait` the gap
// between passes. Returns without error when the context ends. Errors: "delete-task board
// stayed unreadable for %d passes: %w"; "no shard was removed for %d passes; %d pending
// task(s) remain". A pass whose only work left is deferred drain tasks is not idle (the mode
// waits for their intents to finalize) and does not count towards the stall limit either.
core::Status RunCleanupOnly(const Context& ctx, Miner& m, DeleteTasks& tasks, Duration idle,
                            const WallClock& clock, const WaitFn& wait);

}  // namespace zelk::miner
