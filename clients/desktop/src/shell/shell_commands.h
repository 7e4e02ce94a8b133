// The shell's own commands: application facts, the renderer log, the backdrop, the
// clipboard, notifications, external links and the file choosers' commands.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clients/desktop/src/command/command.h"
#include "clients/desktop/src/native/clipboard.h"
#include "clients/desktop/src/native/copy_secret.h"

namespace zelk::desktop {

class MainWindow;

struct ShellCommandContext {
  // The application's data folder (not necessarily created yet).
  std::filesystem::path data_dir;
  // The main window, or nullptr when there is none. Main thread only.
  std::function<MainWindow*()> main_window;
  // Both outlive the commands' last call.
  Clipboard* clipboard = nullptr;
  CopiedSecrets* secrets = nullptr;
  // Called on the main thread when the user acts on a notification with "tap".
  std::function<void()> on_notification_tap;
  // The language of the shell's own texts ("en" or "zh").
  std::function<std::string()> language;
};

// app_version, app_arch, app_packaged, log_error, set_backdrop, copy_secret,
// read_clipboard_text, notify, open_external, open_downloads_folder (the application data
// folder's "downloads", where the native downloads go), pick_directory and pick_file.
std::vector<Command> ShellCommands(ShellCommandContext context);

}  // namespace zelk::desktop
