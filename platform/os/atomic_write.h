// The atomic write of a whole file at once through an AtomicFile (atomic_file.h): readers of
// `path` see the old content or the whole new one, never a part, and after success the new
// content survives a crash. The temporary file lies beside `path`.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/os/atomic_file.h"
#include "platform/os/file_system.h"

namespace zelk::os {

// Failures as AtomicFile::Create, Append and Commit report them.
core::Status WriteFileAtomic(FileSystem& fs, const std::string& path, core::ByteView data,
                             const core::LogFn& log);

// The same on the local file system, a directory flush it does not support passing silently:
// the state files of a program that has no log of its own.
core::Status WriteFileAtomic(const std::string& path, std::string_view text);

}  // namespace zelk::os
