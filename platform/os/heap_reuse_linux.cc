/*
 * Sets glibc's malloc options and trims its heap on request; other C libraries get false.
 */
#include "platform/os/heap_reuse.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelk::os {

bool ReuseLargeAllocations() {
#if defined(__GLIBC__)
  // mallopt returns 1 on success; a failure skips the remaining settings but leaves earlier ones
  // in force.
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockLimit)) == 1 &&
         ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapKeep)) == 1 &&
         ::mallopt(M_ARENA_MAX, 1) == 1;
#else
  return false;
#endif
}

bool ReturnFreeHeap() {
#if defined(__GLIBC__)
  return ::malloc_trim(0) == 1;
#else
  return false;
#endif
}

}  // namespace zelk::os
