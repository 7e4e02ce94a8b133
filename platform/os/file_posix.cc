/*
 * Implements File and the path helpers on POSIX descriptors. Open, Adopt and Duplicate yield a
 * File that owns one descriptor, with -1 marking none; moves hand it over, and Close or the
 * destructor releases it. Positional reads go through ReadInto, which ReadAt and, through it,
 * ReadFileLimited build on. Failures are returned as errors naming the operation and path, except
 * in StartWriteBack and the implicit closes, which drop them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/os/errno_error.h"
#include "platform/os/file.h"
#include "platform/core/status_macros.h"

namespace zelk::os {
namespace {

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.size = static_cast<uint64_t>(st.st_size);
  info.is_directory = S_ISDIR(st.st_mode);
  // Seconds and the nanosecond remainder become one count: 2 s and 5 ns give 2000000005.
  info.mtime_unix_nanos =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.ctime_unix_nanos =
      static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return info;
}

}  // namespace

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor the object still needs.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<File> File::Open(const std::string& path, Mode mode, uint32_t perm) {
  // Close-on-exec is set in the open call itself, so no program started by another thread can
  // inherit the descriptor in between.
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead: flags |= O_RDONLY; break;
    case Mode::kReadWriteCreate: flags |= O_RDWR | O_CREAT; break;
    // O_EXCL together with O_CREAT makes the existence check and the creation one atomic step.
    case Mode::kWriteNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(perm));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return core::Fail(ErrnoError("open " + path, errno));
  return File(fd, path);
}

core::Status File::Write(core::ByteView data) {
  size_t done = 0;
  // A write may take fewer bytes than asked: if 6 of 10 go out, the next turn sends the 4 from
  // index 6. Empty data makes no system call. After an error, the bytes already written stay in
  // the file.
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(ErrnoError("write " + path_, errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

core::Status File::WriteAt(core::ByteView data, uint64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(ErrnoError("write " + path_, errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// Reads in two stages: one buffer sized from fstat, then pieces of up to 1 MiB until `max` or the
// end. For a 300-byte file with offset 100 and max 1000, the first stage reads 200 bytes; the
// second asks for 800, gets 0 and shrinks the string back to 200.
core::Result<std::string> File::ReadAt(uint64_t offset, size_t max) const {
  std::string out;
  // First as many bytes as the file holds past `offset`, into a buffer of that size taken
  // once and never zeroed; then, for a file that grew meanwhile (or is no regular file), a
  // piece at a time, so that a generous `max` costs nothing for a small file.
  struct stat st {};
  size_t expected = 0;
  // A failed fstat is no error here: `expected` stays 0 and the piecewise loop does all the
  // reading.
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > offset) {
    expected = static_cast<size_t>(
        std::min<uint64_t>(max, static_cast<uint64_t>(st.st_size) - offset));
  }
  std::optional<core::Error> failed;
  // The callback can only return a length, so a read error leaves through `failed` and the string
  // is cut to 0 until the check below.
  out.resize_and_overwrite(expected, [&](char* data, size_t n) -> size_t {
    auto got = ReadInto(offset, std::span<uint8_t>(reinterpret_cast<uint8_t*>(data), n));
    if (!got) {
      failed = got.error();
      return 0;
    }
    return *got;
  });
  if (failed) return core::Fail(*failed);
  if (out.size() < expected) return out;  // the end of the file came first
  constexpr size_t kPiece = size_t{1} << 20;
  while (out.size() < max) {
    const size_t old = out.size();
    const size_t want = std::min(max - old, kPiece);
    out.resize(old + want);
    auto n = ReadInto(offset + old,
                      std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()) + old, want));
    if (!n) {
      out.resize(old);
      return core::Fail(n.error());
    }
    out.resize(old + *n);
    if (*n < want) break;
  }
  return out;
}

// Both descriptors share one open file, and so one position: a Write through either moves it for
// both, while the offset-based calls are unaffected. A lock taken by TryLockFile also belongs to
// that open file and lasts until both are closed.
core::Result<File> File::Duplicate() const {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return core::Fail(ErrnoError("duplicate " + path_, errno));
  return File(fd, path_);
}

core::Result<size_t> File::ReadInto(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(ErrnoError("read " + path_, errno));
    }
    // Zero bytes means the end of the file; without the break the loop would never finish.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

core::Status File::Truncate(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    return core::Fail(ErrnoError("truncate " + path_, errno));
  }
  return {};
}

core::Status File::Sync() {
  if (::fsync(fd_) != 0) return core::Fail(ErrnoError("sync " + path_, errno));
  return {};
}

void File::StartWriteBack(uint64_t offset, uint64_t length) {
#if defined(__linux__)
  // For sync_file_range a length of 0 means "to the end of the file", so an empty range has to be
  // skipped here.
  if (length > 0) {
    (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
  }
#else
  (void)offset;
  (void)length;
#endif
}

core::Status File::Chmod(uint32_t perm) {
  if (::fchmod(fd_, static_cast<mode_t>(perm)) != 0) {
    return core::Fail(ErrnoError("chmod " + path_, errno));
  }
  return {};
}

core::Result<FileInfo> File::Stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return core::Fail(ErrnoError("stat " + path_, errno));
  return InfoOf(st);
}

core::Status File::Close() {
  if (fd_ < 0) return {};
  // The member is cleared before closing, so neither a second Close nor the destructor can close a
  // number that the system has since given to another file.
  const int fd = std::exchange(fd_, -1);
  // The descriptor is gone after close() whatever it reports (Linux), so EINTR is not retried.
  if (::close(fd) != 0) return core::Fail(ErrnoError("close " + path_, errno));
  return {};
}

core::Result<FileInfo> StatPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return core::Fail(ErrnoError("stat " + path, errno));
  return InfoOf(st);
}

core::Result<std::string> ReadFileLimited(const std::string& path, size_t max) {
  ASSIGN_OR_RETURN(File f, File::Open(path, File::Mode::kRead));
  // Asking for one byte more than allowed reveals an oversized file without reading it all: with
  // max 10, an 11-byte file yields 11 bytes and fails, while a 10-byte file passes.
  ASSIGN_OR_RETURN(std::string text, f.ReadAt(0, max + 1));
  if (text.size() > max) {
    return core::Fail(path + ": file is larger than " + std::to_string(max) + " bytes");
  }
  return text;
}

core::Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return core::Fail(ErrnoError("remove " + path, errno));
  return {};
}

}  // namespace zelk::os
