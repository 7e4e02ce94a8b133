// The multisig library's start-up, run once before any message of
// "zelk/multisig/v1/multisig.proto" is encoded, decoded or looked up: the registration of its
// 22 message types, then of the file. Afterwards everything here is only read.
#pragma once

#include "platform/core/error.h"

namespace zelk::multisig {

// Runs the start-up once; later calls give the first call's result. Not safe to call from
// several threads at once before it has returned (start-up runs before other tasks).
[[nodiscard]] core::Status InitMultisigModule();

}  // namespace zelk::multisig
