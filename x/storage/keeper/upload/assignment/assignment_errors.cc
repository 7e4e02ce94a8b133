/*
 * Holds the base assignment error in a function-local static, built once on first use.
 */
#include "x/storage/keeper/upload/assignment/assignment_errors.h"

namespace zelk::storage::keeper {

const core::Error& ErrNoFeasibleMinerSet() {
  static const core::Error e = core::Error::New("storage assignment has no feasible miner set");
  return e;
}

}  // namespace zelk::storage::keeper
