/*
 * Turns a pid into a process identity that can be checked again before it is acted on. Match puts
 * its tests between two looks at the identity, because a pid can pass to another process between
 * reads of /proc. StillMatches repeats the whole test and compares the result with the earlier
 * identity.
 */
#include "clients/desktop/src/process/miner_matcher.h"

#include <unistd.h>

#include <utility>

#include "clients/desktop/src/process/proc_status.h"
#include "clients/desktop/src/process/process_cmdline.h"

namespace zelk::desktop::process {

MinerMatcher::MinerMatcher(MinerExecutable executable, uid_t uid, int own_pid)
    : executable_(std::move(executable)), uid_(uid), own_pid_(own_pid) {}

MinerMatcher::MinerMatcher(MinerExecutable executable)
    : MinerMatcher(std::move(executable), ::getuid(), ::getpid()) {}

std::optional<ProcessIdentity> MinerMatcher::Match(int pid) const {
  // kill takes 0 and negative numbers as process groups or as every process, so none of them may
  // become an identity.
  if (pid <= 0 || pid == own_pid_) return std::nullopt;
  auto before = CurrentIdentity(pid);
  if (!before) return std::nullopt;
  if (!RunsAsUser(pid, uid_) || !executable_.IsExecutableOf(pid)) return std::nullopt;
  if (IsUploadSidecar(pid)) return std::nullopt;
  if (!StillRunning(*before)) return std::nullopt;
  return *before;
}

bool MinerMatcher::StillMatches(const ProcessIdentity& id) const {
  auto now = Match(id.pid);
  return now.has_value() && *now == id;
}

bool IsUploadSidecar(int pid) {
  const std::vector<std::string> args = ReadCmdline(pid);
  // args[0] is the program's name, so the mode is at index 1; a command line with fewer than two
  // entries is no sidecar.
  return args.size() >= 2 && args[1] == kUploadSidecarMode;
}

bool RunsAsUser(int pid, uid_t uid) {
  auto uids = ReadProcessUids(pid);
  // Both ids must agree, so a set-user-id program of another user is refused even when this user
  // started it. Unreadable ids count as a mismatch.
  return uids.has_value() && uids->real == uid && uids->effective == uid;
}

}  // namespace zelk::desktop::process
