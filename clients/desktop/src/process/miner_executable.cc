/*
 * Decides whether a process runs a known file by either of two tests: the same device and inode,
 * or the same path in its exe link. The known files are looked at once, in the constructor, and
 * later checks compare against that snapshot. The inode finds a file reached by another path; the
 * path finds a process whose file has since been replaced.
 */
#include "clients/desktop/src/process/miner_executable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "clients/desktop/src/process/proc_file.h"

namespace zelk::desktop::process {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

}  // namespace

MinerExecutable::MinerExecutable(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    Known k;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      k.has_inode = true;
      k.device = st.st_dev;
      k.inode = st.st_ino;
    }
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      k.canonical = real;
      std::free(real);
    }
    // A path that yields neither an inode nor a canonical path could match nothing and is dropped.
    // With no files left, no process matches.
    if (k.has_inode || !k.canonical.empty()) files_.push_back(std::move(k));
  }
}

bool MinerExecutable::IsExecutableOf(int pid) const {
  const std::string exe = ProcPath(pid, "exe");
  struct stat st {};
  const bool has_inode = ::stat(exe.c_str(), &st) == 0;
  std::string target = ReadLink(exe);
  // Linux adds this suffix to the link text once the running file is unlinked: "/opt/m (deleted)"
  // becomes "/opt/m" and can again equal a canonical path.
  if (target.ends_with(kDeletedSuffix)) target.resize(target.size() - kDeletedSuffix.size());
  for (const Known& k : files_) {
    if (has_inode && k.has_inode && st.st_dev == k.device && st.st_ino == k.inode) return true;
    // A known file may have an empty canonical path, so an unreadable link, also empty, has to be
    // ruled out first or the two would match.
    if (!target.empty() && target == k.canonical) return true;
  }
  return false;
}

}  // namespace zelk::desktop::process
