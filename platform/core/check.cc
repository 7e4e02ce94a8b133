/*
 * Prints the failed condition and flushes it before aborting, since abort need not flush streams.
 */
#include "platform/core/check.h"

#include <cstdio>
#include <cstdlib>

namespace zelk::core {

void CheckFailed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zelk::core
