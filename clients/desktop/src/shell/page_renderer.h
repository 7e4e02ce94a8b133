// How the webview hands the page's frames to the window.
#pragma once

namespace zelk::desktop {

// The environment variable through which WebKitGTK takes the choice of its page renderer.
inline constexpr char kDmaBufRendererVariable[] = "WEBKIT_DISABLE_DMABUF_RENDERER";

// The window draws its page without GL compositing (main_window.cc), so the frames come as
// shared-memory bitmaps either way; WebKit's DMA-BUF renderer still opened an EGL display in
// this process (Mesa and its LLVM loaded and initialised, 100-300 ms on this thread) before the
// page's processes were even started. Choosing the shared-memory renderer starts them at once:
// the first paint comes that much sooner and looks the same. A choice the person made in their
// environment (the variable set, whatever its value) stands.
//
// Sets the variable for this process and the page's processes, which inherit it: call it once,
// first thing at start, before WebKit or GTK is initialised and before any other thread runs.
void ChooseSharedMemoryPageRenderer();

}  // namespace zelk::desktop
