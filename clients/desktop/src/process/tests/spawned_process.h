// Test processes: a program started with posix_spawn in a process group of its own, waited for
// until it reports "ready", and ended (SIGKILL, reaped) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelk::desktop::process::testing {

class SpawnedProcess {
 public:
  // Starts `argv` (argv[0] is the file run). Check Ready() before use.
  explicit SpawnedProcess(const std::vector<std::string>& argv);
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  // True once the program wrote "ready" (waits up to 30 s).
  bool Ready() const { return ready_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// True while `pid` names a process that has not ended (a zombie counts as ended).
bool Alive(pid_t pid);

// The user that "another user" tests run a process as (nobody).
inline constexpr uid_t kOtherUid = 65534;

// True when this process may start one as kOtherUid (it runs as root).
bool CanRunAsOtherUser();

// `argv` run as kOtherUid (through setpriv), for SpawnedProcess.
std::vector<std::string> AsOtherUser(const std::vector<std::string>& argv);

// A fresh folder (mode 0755, so that another user may run what is copied there).
std::string MakeTempDir();

// Copies the fake miner program to `path` (mode 0755).
void CopyFakeMiner(const std::string& path);

}  // namespace zelk::desktop::process::testing
