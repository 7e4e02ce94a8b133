/*
 * Opens folders and files through directory descriptors, so that a link is refused or deliberately
 * followed. OpenOwnedDir walks the path one element at a time, checking each opened folder's type
 * and owner before going on from its descriptor. OpenPlainFileIn then opens a single name within
 * such a folder. Checks on what was opened use fstat on the descriptor, so they describe the
 * object in hand even if the name is changed meanwhile.
 */
#include "platform/os/no_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/os/errno_error.h"

namespace zelk::os {
namespace {

// O_NOFOLLOW guards only the last element of a name, which is why callers pass one element at a
// time.
int OpenAtNoFollow(int dir, const char* name, int flags, mode_t perm = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, perm);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether the entry `name` of `dir` is a symbolic link (after an open refused it).
bool IsLinkAt(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Whether the link `name` of the open directory `dir` was placed by someone we trust: the link
// is owned by root or this user, and so is `dir`, which no other account may write to (group
// or others). Such a link (/home pointing at /data/home, say) is followed; one in a folder
// that other accounts write to (/var/tmp) could have been planted there and is refused.
bool TrustedLinkAt(int dir, const char* name) {
  struct stat link {}, holder {};
  if (::fstatat(dir, name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) {
    return false;
  }
  if (::fstat(dir, &holder) != 0) return false;
  const uid_t me = ::geteuid();
  auto ours = [me](uid_t uid) { return uid == 0 || uid == me; };
  // The mask 022 picks the write bits of group and others: mode 0755 leaves 0 and passes, 0775
  // leaves 020 and is refused.
  return ours(link.st_uid) && ours(holder.st_uid) && (holder.st_mode & 022) == 0;
}

// Drops empty parts and ".", so "/a//./b" gives "a" and "b"; ".." is kept and walked like any
// other element.
std::vector<std::string> Elements(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    at = end + 1;
  }
  return out;
}

}  // namespace

core::Result<File> OpenOwnedDir(const std::string& path, uint32_t perm, bool create) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::string walked = absolute ? "/" : ".";
  int fd = OpenAtNoFollow(AT_FDCWD, walked.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return core::Fail(ErrnoError("open " + walked, errno));
  File dir = File::Adopt(fd, walked);
  // With no elements, as for "/" or an empty path, the loop is skipped and the starting directory
  // is returned without the owner check.
  const std::vector<std::string> elements = Elements(path);
  bool made_last = false;
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string& name = elements[i];
    // Builds the path used in errors: "a/b" goes from "." to "a" to "a/b", and "/a/b" from "/" to
    // "/a" to "/a/b".
    walked = (walked == "/" ? "/" : walked == "." ? "" : walked + "/") + name;
    bool made = false;
    if (create) {
      // EEXIST is accepted because the open and checks below decide whether the existing entry
      // will do.
      if (::mkdirat(dir.Fd(), name.c_str(), static_cast<mode_t>(perm & 0777)) == 0) {
        made = true;
      } else if (errno != EEXIST) {
        return core::Fail(ErrnoError("mkdir " + walked, errno));
      }
    }
    fd = OpenAtNoFollow(dir.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 && TrustedLinkAt(dir.Fd(), name.c_str())) {
      do {
        fd = ::openat(dir.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
      const int err = errno;
      // Opening a link with both O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR, so the link
      // test must come before that case.
      if (IsLinkAt(dir.Fd(), name.c_str())) {
        return core::Fail(walked + " is a symbolic link, not a directory");
      }
      if (err == ENOTDIR) return core::Fail(walked + " is not a directory");
      return core::Fail(ErrnoError("open " + walked, err));
    }
    File next = File::Adopt(fd, walked);
    struct stat st {};
    if (::fstat(next.Fd(), &st) != 0) return core::Fail(ErrnoError("stat " + walked, errno));
    if (!S_ISDIR(st.st_mode)) return core::Fail(walked + " is not a directory");
    // For a followed link this is the owner of the target folder, not of the link.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
      return core::Fail(walked + " is owned by uid " + std::to_string(st.st_uid) +
                        ", neither root nor this user");
    }
    // The move closes the parent's descriptor, so long paths do not pile up open folders.
    dir = std::move(next);
    made_last = made;
  }
  // With perm 01777 and umask 022, mkdirat leaves 0755 and this call sets the full 01777. Parents
  // made on the way keep their narrowed mode.
  if (made_last && ::fchmod(dir.Fd(), static_cast<mode_t>(perm)) != 0) {
    return core::Fail(ErrnoError("chmod " + walked, errno));
  }
  return dir;
}

core::Result<File> OpenPlainFileIn(const File& dir, const std::string& dir_path,
                                   const std::string& name, uint32_t perm) {
  const std::string path = dir_path == "/" ? "/" + name : dir_path + "/" + name;
  const int fd = OpenAtNoFollow(dir.Fd(), name.c_str(), O_RDWR | O_CREAT,
                                static_cast<mode_t>(perm));
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP || IsLinkAt(dir.Fd(), name.c_str())) {
      return core::Fail(path + " is a symbolic link, not a file");
    }
    return core::Fail(ErrnoError("open " + path, err));
  }
  File f = File::Adopt(fd, path);
  struct stat st {};
  if (::fstat(f.Fd(), &st) != 0) return core::Fail(ErrnoError("stat " + path, errno));
  // Tested after opening, since O_CREAT also opens an entry that was already there.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return core::Fail(path + " is not a regular file with a single link");
  }
  if (st.st_uid == ::geteuid()) (void)::fchmod(f.Fd(), static_cast<mode_t>(perm));
  return f;
}

}  // namespace zelk::os
