/*
 * Keeps the secret's text in one private file and reports failures with the operation, path and
 * system reason. Both ways of storing write and flush a complete temporary file in the same folder
 * first, then give it the final name and flush the folder. They differ only in that last step:
 * creating links, which refuses an existing entry, and replacing renames over it.
 */
#include "clients/desktop/src/secret_store/file_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/core/status_macros.h"
#include "platform/os/dir_sync.h"
#include "platform/os/errno_error.h"

namespace zelk::desktop::secret_store {
namespace {

constexpr size_t kMaxEntry = 4096;

core::Error Failure(std::string_view op, const std::filesystem::path& path, int err) {
  return core::Error::New("Platform secure storage failure: " + std::string(op) + " " +
                          path.string() + ": " + os::ErrnoText(err));
}

// A write may take only part of the text, so the rest is offered again until none is left. A
// result of 0 sets no errno and is reported as EIO instead of looping forever.
core::Status WriteAll(int fd, std::string_view text, const std::filesystem::path& path) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return core::Fail(Failure("write", path, n < 0 ? errno : EIO));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

bool MakePrivateDir(const std::filesystem::path& dir) {
  std::error_code ec;
  // An error here is not looked at: if a parent is missing, the mkdir below fails too and leaves
  // the reason in errno, which WriteTemp reports.
  std::filesystem::create_directories(dir.parent_path(), ec);
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

FileBackend::FileBackend(std::filesystem::path dir)
    : dir_(std::move(dir)), path_(dir_ / std::string(kSecretUser)) {}

core::Result<std::optional<SecureBuffer>> FileBackend::Read() {
  // With O_NOFOLLOW the open fails if the entry itself is a symbolic link.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A missing file is the normal state before the first Create, so it answers an empty optional
    // and not an error.
    if (errno == ENOENT) return std::optional<SecureBuffer>();
    return core::Fail(Failure("open", path_, errno));
  }
  // The extra byte tells a text of exactly 4096 bytes, which is accepted, from a longer one, which
  // fills 4097 and is refused below.
  SecureBuffer buf(kMaxEntry + 1);
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the read's reason is saved first.
      const int err = errno;
      ::close(fd);
      return core::Fail(Failure("read", path_, err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got > kMaxEntry) return core::Fail(Failure("read", path_, EFBIG));
  // The result is sized to the bytes read, so callers do not see the unused rest of the buffer.
  SecureBuffer text(got);
  std::copy_n(buf.data(), got, text.data());
  return std::optional<SecureBuffer>(std::move(text));
}

core::Result<std::filesystem::path> FileBackend::WriteTemp(std::string_view text) {
  if (!MakePrivateDir(dir_)) return core::Fail(Failure("mkdir", dir_, errno));
  // The pid keeps processes apart. A file left by an earlier process with the same pid is removed
  // first, since O_EXCL would otherwise fail on it.
  const std::filesystem::path tmp =
      dir_ / (std::string(kSecretUser) + ".tmp." + std::to_string(::getpid()));
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::Fail(Failure("open", tmp, errno));
  core::Status written = WriteAll(fd, text, tmp);
  if (written && ::fsync(fd) != 0) written = core::Fail(Failure("sync", tmp, errno));
  // The file is closed even after a failed write or sync, but the earlier error is the one kept.
  if (::close(fd) != 0 && written) written = core::Fail(Failure("close", tmp, errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return core::Fail(written.error());
  }
  return tmp;
}

core::Status FileBackend::SyncFolder() {
  // Some file systems cannot flush a folder; that alone counts as success.
  if (auto synced = os::SyncDir(dir_.string()); !synced && !os::IsUnsupportedDirSync(synced.error())) {
    return core::Fail(Failure("sync", dir_, os::ErrnoOf(synced.error())));
  }
  return {};
}

core::Status FileBackend::Create(std::string_view text) {
  ASSIGN_OR_RETURN(const std::filesystem::path tmp, WriteTemp(text));
  // link() fails with EEXIST instead of replacing, unlike rename().
  const int linked = ::link(tmp.c_str(), path_.c_str());
  // Saved before unlink can change it. Removing the temporary name leaves the secret reachable
  // under the linked one.
  const int link_err = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) return core::Fail(Failure("link", path_, link_err));
  return SyncFolder();
}

core::Status FileBackend::Replace(std::string_view text) {
  ASSIGN_OR_RETURN(const std::filesystem::path tmp, WriteTemp(text));
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return core::Fail(Failure("rename", path_, err));
  }
  // If this fails, the error is reported although the new text is already in place.
  return SyncFolder();
}

std::filesystem::path DefaultSecretFileDir() {
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is ignored, as if unset, so the folder does not depend on the
  // working directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = "/nonexistent";
  }
  return base / std::string(kSecretService);
}

}  // namespace zelk::desktop::secret_store
