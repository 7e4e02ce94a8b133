/*
 * Does the disk work of a download: part files are created, filled at offsets, flushed and finally
 * moved to a free name, while JSON records are read whole and replaced atomically. Each function
 * takes a path and opens its own descriptor, so no state is shared between calls, and the file on
 * disk is the only link between them. A finished download needs SyncPartFile after its last
 * WriteAtOffset and before MoveIntoUniquePath if its bytes are to be on the disk when the final
 * name appears. Failures come back as values, with the errno kept where callers must recognise a
 * full disk.
 */
#include "clients/desktop/src/downloads/files/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "clients/desktop/src/downloads/records/names.h"
#include "platform/core/json_reader.h"
#include "platform/os/atomic_file.h"
#include "platform/os/errno_error.h"

namespace zelk::desktop::downloads {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    // A failed open is held as -1, which callers test and which must not be closed.
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Repeats pwrite until everything is written, as one call may take less than asked. With 10 bytes
// for offset 100 and 6 taken, the next round writes the remaining 4 at 106.
core::Status WriteAll(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      // Copied at once, since later calls may change errno. The kind made from it below is what
      // lets IsDiskFull find the cause through the wrapping errors.
      const int err = errno;
      if (err == EINTR) continue;
      return core::Fail(core::Error::OfKind(os::ErrnoKind(err), SystemErrorText(err)));
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

}  // namespace

std::string SystemErrorText(int err) {
  // For ENOENT this gives "No such file or directory (os error 2)".
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

void RemoveFileIfExists(const std::filesystem::path& path) { (void)::unlink(path.c_str()); }

core::Status EnsurePartFile(const std::filesystem::path& path) {
  // There is no O_TRUNC, so a part file from an earlier run keeps the bytes that its record counts
  // as done.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd.fd < 0) return core::Fail(SystemErrorText(errno));
  return {};
}

bool PathExists(const std::filesystem::path& path) {
  // stat follows symbolic links, and any failure, such as a folder that may not be searched, reads
  // as absent.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<nlohmann::ordered_json> ReadSessionFile(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    // Checked before the append, so the text never grows past the limit, even if the file grows
    // while it is read.
    if (text.size() + static_cast<size_t>(n) > kMaxSessionFileBytes) return std::nullopt;
    text.append(buf, static_cast<size_t>(n));
  }
  auto parsed = core::ReadJson(text, kMaxSessionFileBytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

core::Status WriteAtOffset(const std::filesystem::path& path, uint64_t offset,
                           std::span<const uint8_t> bytes) {
  // Without O_CREAT, a part file that has vanished is an error here and is not replaced by a new
  // one with a hole before the offset.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.fd < 0) return core::Fail("cannot open download temp file: " + SystemErrorText(errno));
  // off_t is signed, so an offset above INT64_MAX would turn negative in the cast. The seek only
  // tests the offset: pwrite takes its own and ignores the file position.
  if (offset > static_cast<uint64_t>(INT64_MAX) ||
      ::lseek(fd.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return core::Fail("cannot seek download temp file: " + SystemErrorText(errno ? errno : EINVAL));
  }
  if (auto w = WriteAll(fd.fd, reinterpret_cast<const char*>(bytes.data()), bytes.size(), offset);
      !w) {
    return core::Fail(
        core::Error::WrapText("cannot write download temp file: " + w.error().Text(), w.error()));
  }
  // The disk starts writing these bytes now, while the next ones arrive, so that the flush
  // that completes the download finds little left to write. The call does not wait for the
  // write to end (only while the disk's queue is full), and a failure here changes nothing:
  // the flush still decides what reached the disk.
  if (!bytes.empty()) {
    (void)::sync_file_range(fd.fd, static_cast<off_t>(offset), static_cast<off_t>(bytes.size()),
                            SYNC_FILE_RANGE_WRITE);
  }
  return {};
}

core::Status SyncPartFile(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.fd < 0) return core::Fail(SystemErrorText(errno));
  // fsync covers the whole file, so pieces written through descriptors that are already closed are
  // flushed as well.
  if (::fsync(fd.fd) != 0) {
    const int err = errno;
    return core::Fail(core::Error::OfKind(os::ErrnoKind(err), SystemErrorText(err)));
  }
  return {};
}

uint64_t FileSizeOrZero(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

core::Status WriteJsonAtomically(const std::filesystem::path& path,
                                 const nlohmann::ordered_json& value, os::FileSystem& fs,
                                 AfterCrash after_crash) {
  std::string text;
  // dump throws on text that is not valid UTF-8. Encoding comes before any file is created, so
  // such a value leaves the disk untouched.
  try {
    text = value.dump();
  } catch (const std::exception& e) {
    return core::Fail(std::string("cannot encode sidecar: ") + e.what());
  }
  // The disk's error stays the cause, so that a full disk is told as one.
  auto file = os::AtomicFile::Create(fs, path.string());
  if (!file) return core::Fail(core::Error::Wrap("cannot write sidecar", file.error()));
  if (auto appended = file->Append(core::AsBytes(text)); !appended) {
    return core::Fail(core::Error::Wrap("cannot write sidecar", appended.error()));
  }
  auto committed = after_crash == AfterCrash::kNewest
                       ? file->Commit(path.string(), [](std::string_view) {})
                       : file->CommitLeavingDirectory(path.string());
  if (!committed) {
    return core::Fail(core::Error::Wrap("cannot replace sidecar", committed.error()));
  }
  return {};
}

core::Result<std::filesystem::path> PickUniqueDownloadPath(const std::filesystem::path& dir,
                                                           std::string_view name) {
  const std::string clean = SanitizeFileName(name, "download.bin");
  std::filesystem::path first = dir / clean;
  // Tells only how things stand now; MoveIntoUniquePath deals with a name taken after this check.
  if (!PathExists(first)) return first;
  std::string stem = clean, suffix;
  // The number goes before the last extension: "a.tar.gz" becomes "a.tar (1).gz". A dot in first
  // place starts no extension, so a clean name of ".profile" becomes ".profile (1)".
  if (auto dot = clean.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = clean.substr(0, dot);
    suffix = clean.substr(dot);
  }
  if (stem.empty()) stem = "download";
  for (int k = 1; k <= 999; ++k) {
    std::filesystem::path candidate = dir / (stem + " (" + std::to_string(k) + ")" + suffix);
    if (!PathExists(candidate)) return candidate;
  }
  return core::Fail("cannot pick a unique download file name");
}

core::Result<std::filesystem::path> MoveIntoUniquePath(
    const std::filesystem::path& from, const std::filesystem::path& dir, std::string_view name,
    const std::function<void(const std::filesystem::path&)>& before_move) {
  // Every retry follows a name that someone else took meanwhile; the numbered names bound it.
  for (int tries = 0; tries < 1000; ++tries) {
    auto picked = PickUniqueDownloadPath(dir, name);
    if (!picked) return picked;
    if (before_move) before_move(*picked);
    // The test for a taken name and the move are one step in the kernel, so no file can appear in
    // between and be overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, picked->c_str(), RENAME_NOREPLACE) == 0) {
      return picked;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the no-replace rename: a hard link fails on a taken name too.
      if (::link(from.c_str(), picked->c_str()) == 0) {
        (void)::unlink(from.c_str());
        return picked;
      }
      // Takes over the link's error, so that a taken name found this way leads to another try as
      // well.
      err = errno;
    }
    // Only a taken name is worth another try. Other errors, such as EXDEV when the two paths lie
    // on different file systems, would come back each time.
    if (err != EEXIST) return core::Fail("cannot move download into place: " + SystemErrorText(err));
  }
  return core::Fail("cannot pick a unique download file name");
}

core::Status CreateDownloadDir(const std::filesystem::path& dir) {
  // The error_code form reports failure without throwing, and a directory that already exists is
  // no error.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::Fail("cannot create download directory: " + SystemErrorText(ec.value()));
  return {};
}

}  // namespace zelk::desktop::downloads
