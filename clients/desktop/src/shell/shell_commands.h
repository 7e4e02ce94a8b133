// The shell's own commands: application facts, the renderer log, the backdrop, the
// clipboard, notifications, external links and the file choosers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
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

// Shows the native dialog for choosing several existing files (no title, filter or start
// folder) on the main thread and waits for it on the calling thread, which must not be the
// main thread. The chosen paths in the dialog's order; none when it was cancelled, or once
// CloseFileChoosers has run.
std::vector<std::filesystem::path> ChooseFilesToOpen();

// At the exit, on the main thread: closes every chooser still open and answers its call as
// cancelled, so the commands waiting for them end; later choosers answer cancelled at once.
void CloseFileChoosers();

// For test mode, on the main thread: the folder and the file name the open chooser shows
// ("folder=<path> name=<name>", either empty), or nothing when no chooser is open; and the
// open chooser answered as if cancelled (false when none is open).
std::optional<std::string> OpenChooserStateForTest();
bool CancelOpenChooserForTest();
// For test mode, on the main thread: the next chooser is not shown but answered with `paths`
// (only the first for a chooser of one file; none answers it as cancelled), and `taken` is then
// called with the number of paths it was given. A later call replaces an answer not yet taken.
void AnswerNextChooserForTest(std::vector<std::filesystem::path> paths,
                              std::function<void(size_t)> taken);
// For test mode, on the main thread: the answer kept for the next chooser (at most one path
// unless `multiple`), taken (its `taken` called), or nothing when none is kept.
std::optional<std::vector<std::filesystem::path>> TakeChooserAnswerForTest(bool multiple);

// app_version, app_arch, app_packaged, log_error, set_backdrop, copy_secret,
// read_clipboard_text, notify, open_external, pick_directory and pick_file.
std::vector<Command> ShellCommands(ShellCommandContext context);

}  // namespace zelk::desktop
