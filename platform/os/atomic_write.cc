/*
 * Runs AtomicFile's steps in order for content already in memory; an early return destroys the
 * local AtomicFile, which cleans up whatever temporary file is left.
 */
#include "platform/os/atomic_write.h"

#include "platform/core/status_macros.h"

namespace zelk::os {

core::Status WriteFileAtomic(FileSystem& fs, const std::string& path, core::ByteView data,
                             const core::LogFn& log) {
  ASSIGN_OR_RETURN(AtomicFile file, AtomicFile::Create(fs, path));
  RETURN_IF_ERROR(file.Append(data));
  return file.Commit(path, log);
}

core::Status WriteFileAtomic(const std::string& path, std::string_view text) {
  return WriteFileAtomic(LocalFileSystem(), path, core::AsBytes(text), [](std::string_view) {});
}

}  // namespace zelk::os
