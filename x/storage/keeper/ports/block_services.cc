#include "x/storage/keeper/ports/block_services.h"

namespace zelk::storage::keeper {

// Defined here so that the interface's vtable has one home.
BlockServices::~BlockServices() = default;

}  // namespace zelk::storage::keeper
