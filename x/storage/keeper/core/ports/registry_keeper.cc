#include "x/storage/keeper/core/ports/registry_keeper.h"

namespace zelk::storage::keeper {

// Defined here so that the interface's vtable has one home.
RegistryKeeper::~RegistryKeeper() = default;

}  // namespace zelk::storage::keeper
