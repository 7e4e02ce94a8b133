// The event that names a failed step of the storage module's end of block, or of one of the
// lifecycle pass's sweeps ("entry" the step's name, "error" its text; platform/chain/block_entry.h).
#pragma once

#include <string_view>

namespace zelk::storage::keeper {

inline constexpr std::string_view kEndBlockStepFailedEvent =
    "ostrel.storage.end_block_step_failed";

}  // namespace zelk::storage::keeper
