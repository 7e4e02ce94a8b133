// An open file, owned: closed when the object goes. The operations the shard store, the volume
// locks and the shard routes need; every failure is an errno error (errno_error.h) naming the
// operation and the path.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::os {

// Identity and size of a file: two paths name the same file when device and inode match.
struct FileInfo {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  bool is_directory = false;
  int64_t mtime_unix_nanos = 0;
  // The last change of the content or of the file's information (a write, a truncation, a
  // change of the times, a rename): the system sets it to the current time and no caller can
  // set it back, so a file whose ctime is unchanged has not been written since.
  int64_t ctime_unix_nanos = 0;
  bool SameFile(const FileInfo& other) const {
    return device == other.device && inode == other.inode;
  }
};

class File {
 public:
  enum class Mode {
    kRead,            // read only; the file must exist
    kReadWriteCreate, // read and write, created when missing, never truncated
    kWriteNew,        // write only, created; fails when the path exists (EEXIST)
  };

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // `perm` applies when the file is created (the process umask still applies).
  static core::Result<File> Open(const std::string& path, Mode mode, uint32_t perm = 0600);

  // Takes ownership of an open descriptor, named `path` in errors.
  static File Adopt(int fd, std::string path) { return File(fd, std::move(path)); }

  // A second handle on the same open file (its own descriptor, closed on exec), for a reader
  // that may outlive this one.
  core::Result<File> Duplicate() const;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

  // Writes all of data at the current position (retrying short writes).
  core::Status Write(core::ByteView data);
  // Writes all of data at `offset`, leaving the position alone.
  core::Status WriteAt(core::ByteView data, uint64_t offset);
  // Up to `max` bytes from `offset`; fewer only at the end of the file.
  core::Result<std::string> ReadAt(uint64_t offset, size_t max) const;
  // Fills `out` from `offset` (retrying short reads); the number of bytes read, fewer than
  // out.size() only at the end of the file. For readers that reuse one buffer.
  core::Result<size_t> ReadInto(uint64_t offset, std::span<uint8_t> out) const;
  core::Status Truncate(uint64_t size);
  core::Status Sync();
  // Starts writing [offset, offset + length) to stable storage without waiting for it, so that
  // a later Sync has less left to wait for. A hint: nothing where the system has no such call;
  // a failure shows at Sync.
  void StartWriteBack(uint64_t offset, uint64_t length);
  core::Status Chmod(uint32_t perm);
  core::Result<FileInfo> Stat() const;
  // Closes once; later calls succeed and do nothing.
  core::Status Close();

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Information of the file at `path`, following symbolic links.
core::Result<FileInfo> StatPath(const std::string& path);
// The whole content of a file of at most `max` bytes ("<path>: file is larger than <max>
// bytes" beyond that).
core::Result<std::string> ReadFileLimited(const std::string& path, size_t max);
// Removes a file; a missing file is an error of IsNotExist.
core::Status RemoveFile(const std::string& path);

}  // namespace zelk::os
