/*
 * Reads files and links under /proc with plain system calls. Content is read until end of file,
 * since the kernel makes it on demand and its length is not known beforehand. A read error
 * discards what was gathered, while reaching the size limit keeps the first part and is no error.
 */
#include "clients/desktop/src/process/proc_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os/errno_error.h"

namespace zelk::desktop::process {

std::string ProcPath(int pid, std::string_view name) {
  std::string path = "/proc/" + std::to_string(pid) + "/";
  path.append(name);
  return path;
}

core::Result<std::string> ReadProcFile(int pid, std::string_view name) {
  const std::string path = ProcPath(pid, name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return core::Fail(os::ErrnoError("open " + path, errno));
  std::string out;
  char buf[4096];
  while (out.size() < kMaxProcFileBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the read's error is saved first.
      const int err = errno;
      ::close(fd);
      return core::Fail(os::ErrnoError("read " + path, err));
    }
    if (n == 0) break;
    // Short reads can leave the total off a 4096 boundary, so the last piece is clipped: with
    // 1048000 bytes held, at most 576 more fit.
    out.append(buf, std::min(static_cast<size_t>(n), kMaxProcFileBytes - out.size()));
  }
  ::close(fd);
  return out;
}

std::string ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // readlink adds no terminating null and does not report truncation, so a result that fills the
  // buffer is taken as cut off.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string OwnExecutablePath() { return ReadLink("/proc/self/exe"); }

}  // namespace zelk::desktop::process
