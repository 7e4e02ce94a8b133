// The storage module library's start-up, run once before any message is encoded, decoded or
// routed. First the values, in this order: the EIP-712 hashes, the five registered errors (into
// the global error registry), the library's own legacy amino codec (empty) and the constant
// amounts. Then the registrations, each schema file its message types first and its file
// second: "zelk/storage/events.proto", "zelk/storage/genesis.proto", the amino step (the 29
// messages' amino names into the library's codec, which is then sealed), "query.proto",
// "storage.proto" and "tx.proto". Afterwards everything here is only read.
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
