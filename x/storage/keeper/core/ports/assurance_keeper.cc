#include "x/storage/keeper/core/ports/assurance_keeper.h"

namespace zelk::storage::keeper {

// Defined here so that the interface's vtable has one home.
AssuranceKeeper::~AssuranceKeeper() = default;

}  // namespace zelk::storage::keeper
