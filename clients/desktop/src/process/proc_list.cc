/*
 * Takes a snapshot of the pids in /proc, keeping the names that are wholly a positive number and
 * sorting them, since readdir promises no order. A listed process may have ended before the caller
 * looks at it.
 */
#include "clients/desktop/src/process/proc_list.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zelk::desktop::process {

std::vector<int> ListPids() {
  std::vector<int> pids;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return pids;
  while (const dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    const size_t len = std::strlen(name);
    int pid = 0;
    auto [end, ec] = std::from_chars(name, name + len, pid);
    if (ec == std::errc() && end == name + len && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace zelk::desktop::process
