// The check for another miner running on the disk of a data folder. A running miner holds a
// lock file for its volume (see the miner's volume lock: a JSON record with "pid", "address",
// "data_dir", named "<lower-case hex SHA-256 of the volume root>.lock") in its per-user lock
// folder and in the machine-wide one. The client only reads those files, in these folders:
//   <home>/.zelk/miner-locks, <home>/.ostrel/miner-locks     (home: HOME, else USERPROFILE)
//   <machine>/zelk/miner-locks, <machine>/ostrel/miner-locks (machine: ProgramData, else
//                                                             /var/tmp)
// A file that cannot be read or parsed, or whose "pid" is not a running process, is ignored,
// as is one whose "pid" names a process started after the file was last written (its pid
// reused by another program once the miner ended without removing the file).
#pragma once

#include <string>
#include <vector>

#include "clients/desktop/src/mining/config/miner_program.h"
#include "platform/core/error.h"

namespace zelk::desktop::mining {

// The volume root of `data_dir`, judged by its nearest existing folder (a folder that does
// not exist yet lies on its parent's volume).
std::string VolumeRootForDataDir(const std::string& data_dir);

// The lock file paths to read for a volume root, in order, without repeats.
std::vector<std::string> LockFileCandidates(const std::string& volume_root, const EnvMap& env);

// Fails with the two-line refusal (Chinese, then English) naming the holder's pid, address and
// data folder when a lock file of the volume names a running process.
[[nodiscard]] core::Status CheckDiskLock(const std::string& data_dir, const EnvMap& env);

}  // namespace zelk::desktop::mining
