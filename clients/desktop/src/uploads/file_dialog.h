// The seam of the native file dialog that uploads_pick_files opens: the shell shows the real
// one (GTK); tests stand in for it.
#pragma once

#include <filesystem>
#include <vector>

namespace zelk::desktop::uploads {

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Shows a dialog for choosing several existing files (no title, filter or start folder) and
  // waits until the user closes it; called on a worker thread, never on the main thread. The
  // chosen local paths in the dialog's order; none when it was cancelled.
  virtual std::vector<std::filesystem::path> ChooseFiles() = 0;
};

}  // namespace zelk::desktop::uploads
