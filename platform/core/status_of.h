// A result's outcome without its value: for callers that need only whether an operation
// succeeded, and its error when it did not.
#pragma once

#include "platform/core/error.h"

namespace zelk::core {

template <typename T>
Status StatusOf(const Result<T>& r) {
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace zelk::core
