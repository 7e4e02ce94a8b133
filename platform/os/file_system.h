// The file-system seam under the shard store's write path (leveldb's Env): creating a new file,
// writing and flushing it, writing at an offset of a file that may exist (a staged upload's
// chunks), renaming, removing and flushing a directory. The local file system
// is the one implementation the programs use; tests put a fault-injecting one in its place
// (ENOSPC, EIO, short writes, lost unsynced data).
#pragma once

#include <memory>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::os {

// A file being written. Close() once; the object may be destroyed without it after a failure
// (the descriptor is released either way).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // All of data, or an error.
  virtual core::Status Append(core::ByteView data) = 0;
  // Data written so far reaches stable storage.
  virtual core::Status Sync() = 0;
  // Starts writing the data appended since the last call to stable storage without waiting
  // (File::StartWriteBack); Sync still waits for all of it. A hint: by default nothing.
  virtual void StartWriteBack() {}
  virtual core::Status Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates `path`, which must not exist (an errno error of EEXIST when it does).
  virtual core::Result<std::unique_ptr<WritableFile>> CreateNew(const std::string& path,
                                                                uint32_t perm) = 0;
  // Writes all of `data` at `offset` of `path`, creating it with `perm` when it does not
  // exist, and flushes the file to stable storage; the bytes beyond the write are kept.
  virtual core::Status WriteAt(const std::string& path, uint32_t perm, core::ByteView data,
                               uint64_t offset) = 0;
  // Replaces `to` atomically.
  virtual core::Status Rename(const std::string& from, const std::string& to) = 0;
  virtual core::Status Remove(const std::string& path) = 0;
  virtual core::Status SyncDir(const std::string& dir) = 0;
};

// The process's own file system. Lives for the whole program.
FileSystem& LocalFileSystem();

}  // namespace zelk::os
