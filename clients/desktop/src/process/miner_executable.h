// The files that are the miner program. A process is the miner when the file it runs
// (/proc/<pid>/exe) is one of them: its name, its command line and its comm are the process's
// own to choose, so none of them is evidence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::desktop::process {

class MinerExecutable {
 public:
  // `paths` name the miner's files (the one shipped beside the client, one the user chose).
  // Each is looked at now: its device and inode when it exists, and its canonical path.
  explicit MinerExecutable(const std::vector<std::string>& paths);

  // True when the file that process `pid` runs is one of the miner's files, or was one at a
  // path that now holds another file (an older miner still running after an update replaced
  // its file).
  bool IsExecutableOf(int pid) const;

 private:
  struct Known {
    bool has_inode = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string canonical;
  };
  std::vector<Known> files_;
};

}  // namespace zelk::desktop::process
