// Appending one line to a log file of the application's data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zelk::desktop {

inline constexpr uint64_t kLogFileLimit = 4 * 1024 * 1024;

// Appends `line` and a line feed to `path` (created when missing). A file larger than
// kLogFileLimit is first cut to its newer half: what follows the first line feed after the
// middle (the whole newer half when it has none). All appends of the process, to every file,
// are serialised by one lock, so concurrent lines never interleave. False on any failure.
bool AppendLogLine(const std::filesystem::path& path, std::string_view line);

}  // namespace zelk::desktop
