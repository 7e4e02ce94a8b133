// The main window's saved state (".window-state.json" in the application's data folder).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zelk::desktop {

// {"main": {"width": w, "height": h, "x": x, "y": y, "maximized": b, "visible": b,
//  "decorated": b, "fullscreen": b}}: the inner size in logical pixels, the position of the
// frame. Unknown members are ignored.
struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

// Nothing when the text is malformed, or its size is not positive.
std::optional<WindowState> ParseWindowState(std::string_view text);
// The file's state; nothing when it is missing or malformed.
std::optional<WindowState> LoadWindowState(const std::filesystem::path& file);
// Written atomically (a flushed temporary file renamed over the old one, the folder flushed):
// a crash leaves the old state or the new one. False on failure.
bool SaveWindowState(const std::filesystem::path& file, const WindowState& state);

}  // namespace zelk::desktop
