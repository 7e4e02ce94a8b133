#include "clients/desktop/src/shell/page_allocator.h"

#include <glib.h>

namespace zelk::desktop {

void ChoosePageAllocatorTunables() {
  // Not overwritten: a person's own allocator settings stand.
  g_setenv(kAllocatorTunablesVariable, kPageAllocatorTunables, FALSE);
}

}  // namespace zelk::desktop
