// The plain errors of repair and delete tasks. A detailed error made with Wrapf(base, "...")
// reads "base text: detail" and still matches its base through Error::Is.
#pragma once

#include "platform/core/error.h"

namespace zelk::storage::keeper {

// "repair task is invalid": the shape or identity of a task or of a message about one.
const core::Error& ErrRepairTaskInvalid();
// "repair task state does not allow this operation"
const core::Error& ErrRepairTaskState();
// "repair possession proof is invalid": a completion that does not prove the drawn leaf.
const core::Error& ErrRepairProofInvalid();
// "delete task is invalid"
const core::Error& ErrDeleteTaskInvalid();
// "delete task state does not allow this operation"
const core::Error& ErrDeleteTaskState();

}  // namespace zelk::storage::keeper
