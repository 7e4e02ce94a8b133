// Which command-line arguments are links that open the application.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/os/file_system.h"

namespace zelk::desktop {

// The arguments that begin with "zelk://" or "ostrel://" (exact bytes, no case folding), in
// order: the links a start was given.
std::vector<std::string> StartLinks(const std::vector<std::string>& args);

// For a second start: the first argument at least 9 bytes long that begins with "ostrel://"
// (exact bytes), which the running instance emits as "deep-link".
std::optional<std::string> SecondStartDeepLink(const std::vector<std::string>& args);

// The desktop entry that registers `exe` as the handler of the two link schemes.
std::string DesktopEntry(const std::string& exe);

// Writes DesktopEntry(exe) to "<dir>/network.zelk.desktop.desktop" atomically (the entry before
// stays whole when the write fails); the write's error, "write desktop entry: ...".
core::Status WriteDesktopEntry(const std::filesystem::path& dir, const std::string& exe,
                               os::FileSystem& fs = os::LocalFileSystem());

}  // namespace zelk::desktop
