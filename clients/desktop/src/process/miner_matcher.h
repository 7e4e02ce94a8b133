// The one test of whether a running process may be taken for the miner: adopted at start-up,
// signalled when mining stops or the client exits. It must run as this user (real and
// effective user id), run one of the miner's files, not be this process, and not have ended.
// The miner's program also serves as the client's upload sidecar (its first argument
// "upload-sidecar"): such a process is never the miner, whether this client or an earlier one
// started it; nothing else about the command line, nor the name, counts.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "clients/desktop/src/process/miner_executable.h"
#include "clients/desktop/src/process/process_identity.h"

namespace zelk::desktop::process {

class MinerMatcher {
 public:
  // `uid` is the user whose processes count (normally getuid()), `own_pid` this process.
  MinerMatcher(MinerExecutable executable, uid_t uid, int own_pid);
  // The miner's files, this user and this process.
  explicit MinerMatcher(MinerExecutable executable);

  // The identity of the miner process that holds `pid` now, or nullopt when the process there
  // is not one (or is gone). The start time is read before and after the other checks, so a pid
  // that changed hands meanwhile is not taken.
  std::optional<ProcessIdentity> Match(int pid) const;

  // True while `id` still names a matching process (the check before every signal).
  bool StillMatches(const ProcessIdentity& id) const;

  uid_t Uid() const { return uid_; }

 private:
  MinerExecutable executable_;
  uid_t uid_;
  int own_pid_;
};

// The first argument of the miner program's upload sidecar mode.
inline constexpr std::string_view kUploadSidecarMode = "upload-sidecar";

// True when process `pid` runs the miner program's upload sidecar mode.
bool IsUploadSidecar(int pid);

// True when process `pid` runs with `uid` as its real and effective user id.
bool RunsAsUser(int pid, uid_t uid);

}  // namespace zelk::desktop::process
