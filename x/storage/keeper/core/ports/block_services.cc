#include "x/storage/keeper/core/ports/block_services.h"

namespace zelk::storage::keeper {

// Defined here so that the interface's vtable has one home.
BlockServices::~BlockServices() = default;

}  // namespace zelk::storage::keeper
