// What a test's storage module registers at start-up: the module library's start-up, the
// storage types and, as the blacklist module would in a full application, that module's
// registered pause error (txblacklist 1205 "write surface is paused").
#pragma once

#include "platform/chain/registries.h"
#include "platform/core/error.h"

namespace zelk::storage::keeper::testing {

core::Status RegisterStorageTestInterfaces(chain::Registries& registries);

}  // namespace zelk::storage::keeper::testing
