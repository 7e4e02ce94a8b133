#include "clients/desktop/src/update/installer_launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/os/errno_error.h"

extern char** environ;

namespace zelk::desktop::update {
namespace {

constexpr std::string_view kPackageSuffix = ".deb";
constexpr char kOpener[] = "xdg-open";

// Waits for `pid` up to `limit`: its wait status, or -1 while it still runs.
int WaitUpTo(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return 0;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

core::Status LaunchInstaller(const std::string& path) {
  if (!std::string_view(path).ends_with(kPackageSuffix)) {
    return core::Fail(path + " is not a Debian package (.deb)");
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the installer it opens outlives the client.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(kOpener), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, kOpener, nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return core::Fail(std::string(kOpener) + ": " + os::ErrnoText(rc));
  const int status = WaitUpTo(pid, kHandOverWait);
  if (status < 0) {
    try {
      std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    } catch (const std::system_error&) {
      // No thread to reap it: it stays a zombie once it ends, until this process exits. Not
      // worth failing a hand-over that has happened.
    }
    return {};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return core::Fail(std::string(kOpener) + " exited with status " + std::to_string(code));
}

}  // namespace zelk::desktop::update
