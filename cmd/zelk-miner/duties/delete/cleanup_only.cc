/*
 * Runs the delete-task board in passes. Each pass lists the pending tasks and then the expired
 * ones, hands every row to the DeleteTasks object and counts the results in a report. The loop
 * around it logs that report and uses it to sort passes into failed, busy, waiting and idle ones.
 * Failed and busy passes count towards two separate limits, and only an unbroken run of idle
 * passes ends the mode normally.
 */
#include "cmd/zelk-miner/duties/delete/cleanup_only.h"

#include <algorithm>

#include "cmd/zelk-miner/core/miner.h"

namespace zelk::miner {

// Keys and numbers are joined without escaping, which works because the keys are fixed literals
// and the values integers.
std::string CleanupStatusLine(const CleanupReport& r) {
  auto field = [](const char* key, int64_t v) {
    return "\"" + std::string(key) + "\":" + std::to_string(v);
  };
  return "cleanup-status: {" + field("pending", r.pending) + "," +
         field("completed", r.completed) + "," + field("expired", r.expired) + "," +
         field("removed", r.removed) + "," + field("failed", r.failed) + "," +
         field("left", r.left) + "}";
}

CleanupPassResult CleanupPass(const Context& ctx, DeleteTasks& tasks, const core::LogFn& log) {
  CleanupPassResult out;
  CleanupReport& r = out.report;
  auto pending = tasks.ListDeleteTasks(ctx, "pending");
  if (!pending) {
    out.error = core::Error::Wrap("list pending delete tasks", pending.error());
    return out;
  }
  r.pending = static_cast<int64_t>(pending->rows.size());
  for (const auto& task : pending->rows) {
    if (ctx.Done()) {
      r.left = r.pending - r.completed;
      out.error = Context::CanceledError();
      return out;
    }
    auto handled = tasks.ProcessDeleteTask(ctx, true, task, *pending);
    if (!handled) {
      // One failing task doesn't end the pass: it is logged and counted, and stays part of `left`.
      ++r.failed;
      log("cleanup task " + task.task_id + ": " + handled.error().Text());
    } else if (handled->deferred) {
      ++out.deferred;
    } else {
      ++r.completed;
    }
  }
  // Set before the expired list is read, so a failure there still reports it. With 5 pending, 2
  // completed, 2 deferred and 1 failed, `left` is 3.
  r.left = r.pending - r.completed;
  auto expired = tasks.ListDeleteTasks(ctx, "expired");
  if (!expired) {
    out.error = core::Error::Wrap("list expired delete tasks", expired.error());
    return out;
  }
  r.expired = static_cast<int64_t>(expired->rows.size());
  for (const auto& task : expired->rows) {
    if (ctx.Done()) {
      out.error = Context::CanceledError();
      return out;
    }
    auto handled = tasks.ProcessDeleteTask(ctx, false, task, *expired);
    if (!handled) {
      ++r.failed;
      log("cleanup expired task " + task.task_id + ": " + handled.error().Text());
    } else if (handled->removed) {
      ++r.removed;
    }
  }
  return out;
}

core::Status RunCleanupOnly(const Context& ctx, Miner& m, DeleteTasks& tasks, Duration idle,
                            const WallClock& clock, const WaitFn& wait) {
  const core::LogFn& log = m.Log();
  log("cleanup-only: removing shards of finished deals for " + m.address + " from " +
      m.shard_dir);
  idle = std::max(idle, Duration::zero());
  int failures = 0, stalls = 0;
  std::optional<int64_t> last_mark;
  std::optional<std::chrono::system_clock::time_point> idle_since;
  int64_t completed = 0, removed = 0, failed = 0;
  while (true) {
    CleanupPassResult pass = CleanupPass(ctx, tasks, log);
    // Tested before the pass error, so that a cancelled pass ends the mode without error instead
    // of counting as an unreadable board.
    if (ctx.Done()) return {};
    if (pass.error) {
      log("cleanup pass failed: " + pass.error->Text());
      idle_since.reset();
      if (++failures >= kCleanupMaxFailedPasses) {
        return core::Fail(core::Error::Wrap(
            "delete-task board stayed unreadable for " + std::to_string(failures) + " passes",
            *pass.error));
      }
    } else {
      const CleanupReport& r = pass.report;
      log(CleanupStatusLine(r));
      failures = 0;
      completed += r.completed;
      removed += r.removed;
      failed += r.failed;
      // After a full pass, `left` minus the deferred tasks is the number of pending tasks that
      // failed: 3 - 2 = 1 makes the pass busy.
      if (r.left - pass.deferred != 0 || r.removed != 0 || r.failed != 0) {
        idle_since.reset();
        const int64_t mark = completed + removed;
        // The mark is a running total, so an equal mark means nothing was completed or removed
        // since the last busy pass. The first busy pass finds no mark and counts 0 stalls.
        stalls = last_mark == mark ? stalls + 1 : 0;
        last_mark = mark;
        if (stalls >= kCleanupMaxStalledPasses) {
          return core::Fail("no shard was removed for " + std::to_string(stalls) + " passes; " +
                            std::to_string(r.left) + " pending task(s) remain");
        }
      } else if (pass.deferred != 0) {
        // Kept drain tasks only: they come back once their intents finalize, so the board is
        // not done, and nothing is stuck either.
        idle_since.reset();
        stalls = 0;
      } else {
        stalls = 0;
        if (!idle_since) idle_since = clock();
        // With an idle time of 5 s and quick passes 2 s apart, idle passes at 0, 2, 4 and 6 s end
        // the loop at the fourth.
        if (clock() - *idle_since >= idle) break;
      }
    }
    if (!wait(ctx, kCleanupPassGap)) return {};
  }
  log("cleanup-done: completed=" + std::to_string(completed) +
      " removed=" + std::to_string(removed) + " failed=" + std::to_string(failed));
  return {};
}

}  // namespace zelk::miner
