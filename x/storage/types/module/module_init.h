// The storage module library's start-up, run once before any message is encoded, decoded or
// routed, in this order: the constant amounts, the five registered errors (into the global
// error registry), the EIP-712 type hashes, the amino names of the 29 messages (into the
// module's own legacy amino table), then the type and file registrations of
// "zelk/storage/storage.proto", "events.proto", "genesis.proto", "tx.proto" and "query.proto".
// Afterwards everything here is only read.
#pragma once

#include "platform/chain/amino.h"
#include "platform/core/error.h"
#include "x/storage/types/module/module_errors.h"

namespace zelk::storage {

// Runs the start-up once; later calls give the first call's result. Not safe to call from
// several threads at once before it has returned (start-up runs before other tasks).
[[nodiscard]] core::Status InitStorageModule();

// Valid after a successful InitStorageModule.
const ModuleErrors& StorageModuleErrors();
// The amino table filled at start-up (sealed).
const chain::LegacyAmino& StorageModuleAmino();

}  // namespace zelk::storage
