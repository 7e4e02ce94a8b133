// The agent key module library's start-up, run once before any message of the agent key schema
// is encoded, decoded or looked up: the registration of "zelk/agentkey/v1/agentkey.proto" (its
// enum, its 36 message types, then the file). Afterwards everything here is only read.
#pragma once

#include "platform/core/error.h"

namespace zelk::agentkey {

// Runs the start-up once; later calls give the first call's result. Not safe to call from
// several threads at once before it has returned (start-up runs before other tasks).
[[nodiscard]] core::Status InitAgentKeyModule();

}  // namespace zelk::agentkey
