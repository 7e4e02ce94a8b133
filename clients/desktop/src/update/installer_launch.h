// Handing a verified installer to the system. On Linux the release is a Debian package: it is
// opened with the desktop's handler for its type (xdg-open, which gives it to the system's
// software installer, where the person confirms the installation), never run as a program. The
// client does not wait for the installation; a thread of its own reaps the handler if it is
// still running when the hand-over counts as done.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/core/error.h"

namespace zelk::desktop::update {

// Hands the file at `path` over. Errors (each the cause of "could not open installer: "):
// "<path> is not a Debian package (.deb)" for any other file; "xdg-open: <errno text>" when
// the handler cannot be started; "xdg-open exited with status <n>" when it reports a failure.
using InstallerLauncher = std::function<core::Status(const std::string& path)>;

// How long the hand-over waits for xdg-open's answer: it ends once the handler has the file;
// one still running after this is taken to have it.
inline constexpr std::chrono::seconds kHandOverWait{30};

core::Status LaunchInstaller(const std::string& path);

}  // namespace zelk::desktop::update
