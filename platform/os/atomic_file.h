// A file written whole or not at all under its name: the bytes go to a temporary file created
// exclusively under a name no other writer uses ("<beside>.<16 random hex digits>.tmp"), which
// Commit flushes, closes, renames over the final path and follows with a flush of that path's
// directory. Readers of the final path see the old content or the whole new one, never a part,
// and after a successful Commit the new content survives a crash.
//
// Every failure before the rename removes the temporary file (so does dropping the object
// before Commit) and leaves an earlier file at the final path untouched. The ".tmp" end puts a
// temporary file that a crash leaves behind under the partial-file clean-up, and no reader
// takes it for a shard (shards end in ".bin"). The final path may lie in another directory
// than the temporary file, on the same volume.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/os/file_system.h"

namespace zelk::os {

// The temporary name beside `path` for one write.
std::string AtomicTempPath(const std::string& path);

class AtomicFile {
 public:
  // Creates the temporary file beside `beside` (mode 0600); `fs` outlives the object.
  static core::Result<AtomicFile> Create(FileSystem& fs, const std::string& beside);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Removes the temporary file unless Commit renamed it.
  ~AtomicFile();

  const std::string& TempPath() const { return tmp_; }
  // Bytes appended so far.
  uint64_t Size() const { return size_; }
  // Whether the file still takes bytes: not committed, and no step failed.
  bool Open() const { return file_ != nullptr; }

  // Appends all of `data`; a failure removes the temporary file (Open() is false then).
  core::Status Append(core::ByteView data);
  // Starts writing what was appended to stable storage, so that Commit has less to wait for.
  void StartWriteBack();
  // Flushes the file, closes it, renames it over `path` and flushes `path`'s directory. A
  // directory flush the file system does not support (os::IsUnsupportedDirSync) is logged as
  // "atomic write: directory fsync unsupported on %s: %v (rename is still atomic)" and the
  // commit succeeds; another flush failure is "sync parent directory after rename: %w" (the
  // file is at `path` then). Other failures are returned as the file system reports them.
  // Once only, on an Open() file.
  core::Status Commit(const std::string& path, const core::LogFn& log);
  // As Commit, without the directory's flush: the new content is whole under `path` for every
  // reader at once, but a crash may still bring back the content it replaced (which survived
  // its own commit). For a file rewritten often where an older version is as good after a
  // crash, so that each rewrite costs one flush of the disk instead of two.
  core::Status CommitLeavingDirectory(const std::string& path);

 private:
  AtomicFile(FileSystem& fs, std::string tmp, std::unique_ptr<WritableFile> file)
      : fs_(&fs), tmp_(std::move(tmp)), file_(std::move(file)) {}
  // Closes (when open) and removes the temporary file after a failed step; `err` is returned.
  core::Status Abandon(core::Error err);
  void Drop();

  FileSystem* fs_ = nullptr;
  std::string tmp_;
  std::unique_ptr<WritableFile> file_;  // none once committed, abandoned or moved from
  uint64_t size_ = 0;
};

}  // namespace zelk::os
