// One entry of a begin- or end-of-block pass, on a branch of its own. No single entry may stop
// the chain: an entry that succeeds has its branch written (its changes and events reach the
// block); an entry that fails has its branch dropped, and the failure is named in the block's
// own events (and in the log) while the pass goes on with its next entry and the block commits:
//
//   Event `event_type` with the attributes "entry" (the entry's name) and "error" (its text).
//
// A failed entry runs again in the next block; passes whose entries are queue records keep their
// own back-off and park an entry past its limit.
#pragma once

#include <functional>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/error.h"

namespace zelk::chain {

// The events the application names a failed module hook with.
inline constexpr std::string_view kBeginBlockFailedEvent = "begin_block_failed";
inline constexpr std::string_view kEndBlockFailedEvent = "end_block_failed";

using BlockEntryStep = std::function<core::Status(Context&)>;

// Gives the entry's own result; its failure has already been named on `ctx`.
core::Status RunBlockEntry(Context& ctx, std::string_view event_type, std::string_view entry,
                           const BlockEntryStep& step);

}  // namespace zelk::chain
