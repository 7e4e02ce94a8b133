/*
 * Starts helper programs for the process tests and cleans up after them. The constructor spawns
 * the program with its stdout on a pipe and blocks until a line arrives, the output ends or 30 s
 * pass. The destructor relies on the process group set at the spawn to end the program together
 * with its children. The remaining helpers prepare what is spawned: the command line for another
 * user, a temporary folder and a copy of the program.
 */
#include "clients/desktop/src/process/tests/spawned_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

extern char** environ;

namespace zelk::desktop::process::testing {

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv) {
  int fds[2];
  // Both ends close by themselves when the child executes. The copy that dup2 makes on stdout does
  // not inherit the flag and stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is what lets the destructor
  // signal the group as -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  // The pid is unspecified after a failed spawn, so it is set back to -1 for the checks below and
  // in the destructor.
  if (::posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pid_ > 0 && got.find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The wait is at most one second at a time, so the deadline is checked even if the program
    // stays silent.
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[64];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    // End of file shows here only because the parent closed its own write end above.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  ready_ = got.starts_with("ready\n");
}

SpawnedProcess::~SpawnedProcess() {
  // After a failed start pid_ is -1, and kill(-1) would signal every process this one may signal.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);  // the group: the program and any child it started
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool Alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The state letter stands two places after the last closing parenthesis; the name before it may
  // contain others.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
         line[close + 2] != 'X';
}

bool CanRunAsOtherUser() { return ::geteuid() == 0; }

std::vector<std::string> AsOtherUser(const std::vector<std::string>& argv) {
  const std::string id = std::to_string(kOtherUid);
  std::vector<std::string> out{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                               "--clear-groups"};
  // setpriv executes the rest in its own place, so the pid stays that of the program.
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::string MakeTempDir() {
  // mkdtemp writes the final name over the X's, so the template must be a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "zelk-process-XXXXXX").string();
  const char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) std::abort();
  ::chmod(made, 0755);
  return made;
}

void CopyFakeMiner(const std::string& path) {
  std::filesystem::copy_file(FAKE_MINER_PATH, path,
                             std::filesystem::copy_options::overwrite_existing);
  ::chmod(path.c_str(), 0755);
}

}  // namespace zelk::desktop::process::testing
