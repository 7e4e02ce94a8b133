// ZELK_CHECK(cond): an assertion for our own bugs (an impossible internal state, a caller
// breaking a documented precondition), never for input, which is answered with an Error.
// On in every build type: when cond is false it prints "<file>:<line>: check failed: <cond>"
// to standard error and aborts the process.
#pragma once

namespace zelk::core {

[[noreturn]] void CheckFailed(const char* file, int line, const char* condition);

}  // namespace zelk::core

#define ZELK_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::zelk::core::CheckFailed(__FILE__, __LINE__, #cond))
