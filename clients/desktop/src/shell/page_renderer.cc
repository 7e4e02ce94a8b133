#include "clients/desktop/src/shell/page_renderer.h"

#include <glib.h>

namespace zelk::desktop {

void ChooseSharedMemoryPageRenderer() {
  // Not overwritten: a person's own choice of the renderer stands.
  g_setenv(kDmaBufRendererVariable, "1", FALSE);
}

}  // namespace zelk::desktop
