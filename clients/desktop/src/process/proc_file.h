// Reads of the per-process files under /proc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::desktop::process {

// The most read of one /proc file: a command line may be long, but no reader here needs more.
inline constexpr size_t kMaxProcFileBytes = size_t{1} << 20;

// "/proc/<pid>/<name>".
std::string ProcPath(int pid, std::string_view name);

// The content of /proc/<pid>/<name>, cut at kMaxProcFileBytes. Errors: the errno error of the
// open or read ("open /proc/12/stat: no such file or directory" once the process is gone).
[[nodiscard]] core::Result<std::string> ReadProcFile(int pid, std::string_view name);

// The target of the symbolic link at `path` (such as /proc/<pid>/exe), or "" when it cannot be
// read or is longer than PATH_MAX.
std::string ReadLink(const std::string& path);

// The path of this program's own executable (/proc/self/exe), or "" when it cannot be read.
std::string OwnExecutablePath();

}  // namespace zelk::desktop::process
