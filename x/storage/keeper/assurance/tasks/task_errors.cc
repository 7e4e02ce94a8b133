#include "x/storage/keeper/assurance/tasks/task_errors.h"

namespace zelk::storage::keeper {

// Each base is one value made at its first use, so that Error::Is recognises every error that
// wraps it.

const core::Error& ErrRepairTaskInvalid() {
  static const core::Error kErr = core::Error::New("repair task is invalid");
  return kErr;
}

const core::Error& ErrRepairTaskState() {
  static const core::Error kErr =
      core::Error::New("repair task state does not allow this operation");
  return kErr;
}

const core::Error& ErrRepairProofInvalid() {
  static const core::Error kErr = core::Error::New("repair possession proof is invalid");
  return kErr;
}

const core::Error& ErrDeleteTaskInvalid() {
  static const core::Error kErr = core::Error::New("delete task is invalid");
  return kErr;
}

const core::Error& ErrDeleteTaskState() {
  static const core::Error kErr =
      core::Error::New("delete task state does not allow this operation");
  return kErr;
}

}  // namespace zelk::storage::keeper
