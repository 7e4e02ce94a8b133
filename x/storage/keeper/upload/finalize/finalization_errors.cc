#include "x/storage/keeper/upload/finalize/finalization_errors.h"

namespace zelk::storage::keeper {

const core::Error& ErrFinalizeEconomicsInvalid() {
  static const core::Error e = core::Error::New("finalize economics are invalid");
  return e;
}

const core::Error& ErrPendingFactsMismatch() {
  static const core::Error e =
      core::Error::New("pending activation facts do not match summary/aggregates");
  return e;
}

const core::Error& ErrShardRefCountOverflow() {
  static const core::Error e = core::Error::New("shard ref count overflow");
  return e;
}

}  // namespace zelk::storage::keeper
