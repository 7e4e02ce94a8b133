// The per-user folder that downloaded installers are written to and run from. It is created
// with mode 0700 and must belong to this user with no write access for anyone else, so no other
// account can place, swap or read a file there between the download's check and the start of
// the installer. Files are made with O_CREAT|O_EXCL|O_NOFOLLOW relative to the folder's own
// descriptor: a name that exists (a file, or a link someone planted) is never written through.
#pragma once

#include <chrono>
#include <string>

#include "platform/core/error.h"
#include "platform/os/file.h"

namespace zelk::desktop::update {

inline constexpr std::chrono::seconds kInstallerMaxAge{604800};  // 7 days

class InstallerFolder {
 public:
  // Opens (creating it and its parents when missing) the folder at `path`. Errors: those of
  // os::OpenOwnedDir, or "<path> is writable by other users" / "<path> is owned by uid N".
  [[nodiscard]] static core::Result<InstallerFolder> Open(const std::string& path);

  const std::string& Path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

  // A new file `name` (mode 0700: it is run once complete), open for writing. Error: the errno
  // error of the open ("open <path>: file exists" when the name is taken).
  [[nodiscard]] core::Result<os::File> CreateNew(const std::string& name) const;

  // Removes `name`, ignoring a failure.
  void Remove(const std::string& name) const;

  // Removes every regular file named with the installer prefix whose last change is older than
  // kInstallerMaxAge before `now`; folders, links and other names stay. Failures are ignored.
  void Sweep(std::chrono::system_clock::time_point now) const;

 private:
  InstallerFolder(os::File dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}
  os::File dir_;
  std::string path_;
};

// The default folder: $XDG_CACHE_HOME/zelk-desktop/updates, or ~/.cache/zelk-desktop/updates.
// Empty when neither variable is set to an absolute path.
std::string DefaultInstallerFolderPath();

}  // namespace zelk::desktop::update
