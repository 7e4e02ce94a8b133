/*
 * Runs a step on a fresh branch and either writes the branch or reports the failure on the
 * caller's context. RunBlockEntry wraps that run with depth counting and timing when the thread
 * has a clock, and otherwise calls it directly.
 */
#include "platform/chain/block_entry.h"

#include <string>

#include "platform/chain/block_entry_clock.h"
#include "platform/chain/context_branch.h"
#include "platform/chain/event.h"
#include "platform/chain/event_manager.h"
#include "platform/chain/logger.h"

namespace zelk::chain {

namespace {

core::Status RunEntry(Context& ctx, std::string_view event_type, std::string_view entry,
                      const BlockEntryStep& step) {
  core::Status done;
  {
    auto branch = ctx.Branch();
    done = step(branch->Ctx());
    if (done) {
      branch->Write();
      return done;
    }
  }
  // The failed branch is already gone here, and the event goes to the caller's own manager, so the
  // drop cannot take it along.
  const std::string text = done.error().Text();
  ctx.EventManager().Emit(
      Event{std::string(event_type), {}}.Add("entry", std::string(entry)).Add("error", text));
  ctx.Logger().Error("block entry failed; the block goes on without it",
                     {{"event", std::string(event_type)},
                      {"entry", std::string(entry)},
                      {"error", text}});
  return done;
}

}  // namespace

core::Status RunBlockEntry(Context& ctx, std::string_view event_type, std::string_view entry,
                           const BlockEntryStep& step) {
  BlockEntryClock* clock = detail::CurrentBlockEntryClock();
  if (clock == nullptr) return RunEntry(ctx, event_type, entry, step);
  const int depth = detail::EnterBlockEntry();
  clock->Entered(event_type, entry, depth);
  const auto start = detail::ThreadCpuNow();
  core::Status done = RunEntry(ctx, event_type, entry, step);
  // Read before Took is called, so the clock's own work is not charged to this entry, though an
  // outer entry's time includes it.
  const auto took = detail::ThreadCpuNow() - start;
  detail::LeaveBlockEntry();
  clock->Took(event_type, entry, depth, took);
  return done;
}

}  // namespace zelk::chain
