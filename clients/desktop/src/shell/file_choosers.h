// The native file choosers: shown on the main thread, waited for on a task thread, all closed
// at the exit; and test mode's hooks into them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelk::desktop {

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

// Shows the native dialog for choosing one existing folder (`folder`) or file, opened at
// `start` when it names one (a file is preselected in its folder), and waits for it like
// ChooseFilesToOpen. The chosen path as text with U+FFFD for bytes that are not UTF-8, or
// nothing when cancelled.
std::optional<std::string> ChooseOnePath(bool folder, const std::optional<std::string>& start);

}  // namespace zelk::desktop
