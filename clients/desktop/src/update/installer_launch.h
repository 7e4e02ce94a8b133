// Starting a downloaded installer: the file run as a new process with no arguments, this
// process's environment and working directory, in a session of its own so that it outlives the
// client. The client does not wait for it; a thread of its own reaps it when it ends.
#pragma once

#include <functional>
#include <string>

#include "platform/core/error.h"

namespace zelk::desktop::update {

// Starts the program. Error: "<errno text>" of the start (the file is missing, not
// executable, or on a folder mounted noexec).
using InstallerLauncher = std::function<core::Status(const std::string& path)>;

core::Status LaunchInstaller(const std::string& path);

}  // namespace zelk::desktop::update
