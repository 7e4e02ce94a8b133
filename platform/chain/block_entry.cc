#include "platform/chain/block_entry.h"

#include <string>

#include "platform/chain/context_branch.h"
#include "platform/chain/event.h"
#include "platform/chain/event_manager.h"
#include "platform/chain/logger.h"

namespace zelk::chain {

core::Status RunBlockEntry(Context& ctx, std::string_view event_type, std::string_view entry,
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
  const std::string text = done.error().Text();
  ctx.EventManager().Emit(
      Event{std::string(event_type), {}}.Add("entry", std::string(entry)).Add("error", text));
  ctx.Logger().Error("block entry failed; the block goes on without it",
                     {{"event", std::string(event_type)},
                      {"entry", std::string(entry)},
                      {"error", text}});
  return done;
}

}  // namespace zelk::chain
