#include "clients/desktop/src/update/installer_launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>

#include "platform/os/errno_error.h"

extern char** environ;

namespace zelk::desktop::update {

core::Status LaunchInstaller(const std::string& path) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return core::Fail(os::ErrnoText(rc));
  try {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: the installer still runs, and stays a zombie once it ends until
    // this process exits. Not worth failing an installation that has started.
  }
  return {};
}

}  // namespace zelk::desktop::update
