/*
 * Starts a child with posix_spawn, hands it the key and follows it until it is reaped.
 * SpawnMinerProcess opens the pipes or the output file, spawns, closes the child's ends, writes
 * the key line and moves the client's ends into a ChildProcess. TryWait records the reaping in
 * reaped_, which SignalTree checks before it signals. Descriptors sit in OwnedFd throughout, so an
 * early error return closes those already opened.
 */
#include "clients/desktop/src/mining/miner_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "clients/desktop/src/mining/output_file.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::mining {
namespace {

core::Error SpawnError(int err) {
  return core::Error::New(std::string("miner spawn failed: ") + std::strerror(err));
}

// Writes all of `data` to a pipe; a reader that is gone gives EPIPE, not SIGPIPE: the signal is
// blocked for this thread during the write and a pending one is taken away afterwards.
void WriteKeyLine(int fd, std::string_view data) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool broken = false;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Only EPIPE comes with a SIGPIPE, so after another failure there is no signal to take away.
      broken = errno == EPIPE;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (broken) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  // Without this check a self-assignment would close the descriptor and then store -1.
  if (this != &o) {
    Reset();
    fd_ = o.Release();
  }
  return *this;
}

int OwnedFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void OwnedFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<int> ChildProcess::TryWait() {
  // Once reaped, the pid may belong to a later child, whose exit code waitpid would then take.
  if (reaped_) return std::nullopt;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r != pid_) return std::nullopt;
  reaped_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

void ChildProcess::SignalTree(int signal) const {
  // kill reads a pid of 0 as the client's own group and -1 as every process it may signal, so
  // neither may get through.
  if (reaped_ || pid_ <= 0) return;
  (void)::kill(-pid_, signal);
  (void)::kill(pid_, signal);
}

core::Result<ChildProcess> SpawnMinerProcess(const MinerLaunch& launch) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return core::Fail(SpawnError(errno));
  OwnedFd in_r(in[0]), in_w(in[1]);
  OwnedFd out_r, out_w, err_r, err_w;
  if (!launch.output_file.empty()) {
    ASSIGN_OR_RETURN(out_w, OpenOutputForChild(launch.output_file));
  } else {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return core::Fail(SpawnError(errno));
    out_r = OwnedFd(out[0]);
    out_w = OwnedFd(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) return core::Fail(SpawnError(errno));
    err_r = OwnedFd(err[0]);
    err_w = OwnedFd(err[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_r.Get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_w.Get(), STDOUT_FILENO);
  // With an output file err_w is empty, and standard error shares the one open file with standard
  // output.
  posix_spawn_file_actions_adddup2(&actions, err_w ? err_w.Get() : out_w.Get(), STDERR_FILENO);
  // No other descriptor of the client (its windows' sockets, its files) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawn_file_actions_addchdir_np(&actions, launch.working_dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, default dispositions for the signals a shell may ignore, and an empty
  // mask: the child starts as from a clean terminal.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  // Group 0 makes the child leader of a new group whose id is its own pid; the negative pid in
  // SignalTree relies on that.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text;
  argv_text.push_back(launch.program);
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, which must be complete by now: growing it could move the
  // strings. The same holds for env_text below.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : launch.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, launch.program.c_str(), &actions, &attr, argv.data(),
                               envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return core::Fail(SpawnError(rc));
  // While the client held these write ends, its readers would not see end of file when the child
  // ends; holding in_r would keep a write to a dead child from giving EPIPE.
  in_r.Reset();
  out_w.Reset();
  err_w.Reset();

  std::string line = launch.key + "\n";
  WriteKeyLine(in_w.Get(), line);
  ZeroizeString(line);
  return ChildProcess(pid, std::move(in_w), std::move(out_r), std::move(err_r));
}

void ZeroizeString(std::string& text) {
  // Wipe before clear, which only resets the length and would leave the bytes in memory.
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace zelk::desktop::mining
