#include "x/storage/keeper/core/ports/economics_keeper.h"

namespace zelk::storage::keeper {

// Defined here so that the interface's vtable has one home.
EconomicsKeeper::~EconomicsKeeper() = default;

}  // namespace zelk::storage::keeper
