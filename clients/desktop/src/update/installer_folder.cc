/*
 * Keeps downloaded installers in a private folder and clears out old ones. Open checks the folder
 * once and keeps its descriptor; creating, removing and sweeping then work relative to that
 * descriptor, so they stay in the checked folder even if the path is later renamed or replaced.
 */
#include "clients/desktop/src/update/installer_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "clients/desktop/src/update/installer_name.h"
#include "platform/core/status_macros.h"
#include "platform/os/errno_error.h"
#include "platform/os/no_follow.h"

namespace zelk::desktop::update {

core::Result<InstallerFolder> InstallerFolder::Open(const std::string& path) {
  std::error_code ec;
  // The error code is not read: whether the folder is usable is decided by the open that follows.
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // Parents are made with the usual mode; only the last folder must be private.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  ASSIGN_OR_RETURN(os::File dir, os::OpenOwnedDir(path, 0700, /*create=*/true));
  // The checks query the open descriptor, not the path, so they apply to the very folder that
  // later calls use.
  struct stat st {};
  if (::fstat(dir.Fd(), &st) != 0) return core::Fail(os::ErrnoError("stat " + path, errno));
  if (st.st_uid != ::geteuid()) {
    return core::Fail(path + " is owned by uid " + std::to_string(st.st_uid));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return core::Fail(path + " is writable by other users");
  }
  return InstallerFolder(std::move(dir), path);
}

core::Result<os::File> InstallerFolder::CreateNew(const std::string& name) const {
  const int fd =
      ::openat(dir_.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return core::Fail(os::ErrnoError("open " + PathOf(name), errno));
  return os::File::Adopt(fd, PathOf(name));
}

void InstallerFolder::Remove(const std::string& name) const {
  ::unlinkat(dir_.Fd(), name.c_str(), 0);
}

void InstallerFolder::Sweep(std::chrono::system_clock::time_point now) const {
  // Opens the folder anew instead of lending dir_: fdopendir takes over the descriptor and
  // closedir closes it, while dir_ must stay open. Only when fdopendir fails does the descriptor
  // have to be closed by hand.
  const int fd = ::openat(dir_.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  // Works in whole seconds: with now at 1000000 the cutoff is 395200, so a file last changed at
  // 395199 goes and one at 395200 stays.
  const auto cutoff =
      std::chrono::duration_cast<std::chrono::seconds>((now - kInstallerMaxAge).time_since_epoch())
          .count();
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (!name.starts_with(kInstallerPrefix)) continue;
    struct stat st {};
    // Looks at the entry itself and not at a link's target, so a link fails the regular-file test
    // below and stays.
    if (::fstatat(dir_.Fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_mtim.tv_sec >= cutoff) continue;
    ::unlinkat(dir_.Fd(), e->d_name, 0);
  }
  ::closedir(d);
}

std::string DefaultInstallerFolderPath() {
  // A value that is unset, empty or relative falls through to HOME, since a relative one would
  // make the folder depend on the working directory. Callers must handle the empty result.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/zelk-desktop/updates";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/zelk-desktop/updates";
  return {};
}

}  // namespace zelk::desktop::update
