// The moderation library's start-up, run once before any message of
// "zelk/moderation/v1/ostrel.proto" is encoded, decoded or looked up: the registration of its
// 48 message types, then of the file. Afterwards everything here is only read.
#pragma once

#include "platform/core/error.h"

namespace zelk::ostrel {

// Runs the start-up once; later calls give the first call's result. Not safe to call from
// several threads at once before it has returned (start-up runs before other tasks).
[[nodiscard]] core::Status InitModerationModule();

}  // namespace zelk::ostrel
