// The atomic write of a file: readers of `path` see the old content or the whole new one,
// never a part, and after success the new content survives a crash.
//
// Steps: create a temporary file in the same directory under a name no other writer uses
// ("<path>.<16 random hex digits>.tmp", created exclusively), write all of the data, flush it,
// close it, rename it over `path`, flush the directory. Every failure before the rename
// removes the temporary file and leaves an earlier file at `path` untouched. The ".tmp" end
// puts a temporary file that a crash leaves behind under the partial-file clean-up, and no
// reader takes it for a shard (shards end in ".bin").
#pragma once

#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include <string_view>

#include "platform/os/file_system.h"

namespace zelk::os {

// The temporary name beside `path` for one write.
std::string AtomicTempPath(const std::string& path);

// A directory flush the file system does not support (os::IsUnsupportedDirSync) is logged as
// "atomic write: directory fsync unsupported on %s: %v (rename is still atomic)" and the write
// succeeds; another flush failure is "sync parent directory after rename: %w". Other failures
// are returned as the file system reports them.
core::Status WriteFileAtomic(FileSystem& fs, const std::string& path, core::ByteView data,
                             const core::LogFn& log);

// The same on the local file system, a directory flush it does not support passing silently:
// the state files of a program that has no log of its own.
core::Status WriteFileAtomic(const std::string& path, std::string_view text);

}  // namespace zelk::os
