/*
 * Creates directories and sets their mode to 0700 in a second step, since the umask shapes the
 * mode at creation. The two functions differ in their treatment of missing parents and of a
 * directory that already exists.
 */
#include "cmd/zelk-miner/store/private_dir.h"

#include <filesystem>
#include <system_error>

#include "platform/os/errno_error.h"

namespace zelk::miner {

// An existing directory has its mode replaced as well. Parents created on the way keep the mode
// the umask gave them, as only `dir` itself is changed.
core::Status MakePrivateDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::Fail(os::ErrorCodeError("mkdir " + dir, ec));
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return core::Fail(os::ErrorCodeError("chmod " + dir, ec));
  return {};
}

core::Status MakePrivateDir(const std::string& dir) {
  std::error_code ec;
  const bool made = std::filesystem::create_directory(dir, ec);
  if (ec) return core::Fail(os::ErrorCodeError("mkdir " + dir, ec));
  if (!made) return {};  // it was there: its mode stays
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return core::Fail(os::ErrorCodeError("chmod " + dir, ec));
  return {};
}

}  // namespace zelk::miner
