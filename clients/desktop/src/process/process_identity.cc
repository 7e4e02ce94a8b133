/*
 * Pairs a pid with its start tick so that a later holder of the same pid compares unequal. The
 * other checks build on CurrentIdentity: StillRunning compares a fresh identity with a stored one,
 * and ProcessIsRunning uses it to rule out ended processes before looking at the thread group.
 */
#include "clients/desktop/src/process/process_identity.h"

#include <unistd.h>

#include <cstdint>
#include <string>

#include "clients/desktop/src/process/proc_file.h"
#include "clients/desktop/src/process/proc_stat.h"
#include "platform/core/parse_number.h"
#include "platform/core/status_macros.h"
#include "platform/os/file.h"

namespace zelk::desktop::process {

core::Result<ProcessIdentity> CurrentIdentity(int pid) {
  ASSIGN_OR_RETURN(ProcStat st, ReadProcStat(pid));
  // A process not yet reaped still has a stat line, so a successful read alone does not prove that
  // it runs.
  if (st.state == 'Z' || st.state == 'X') {
    return core::Fail("process " + std::to_string(pid) + " has ended");
  }
  return ProcessIdentity{st.pid, st.start_time};
}

bool StillRunning(const ProcessIdentity& id) {
  auto now = CurrentIdentity(id.pid);
  return now.has_value() && *now == id;
}

std::optional<int64_t> StartedUnixSeconds(const ProcessIdentity& id) {
  auto stat = os::ReadFileLimited("/proc/stat", kMaxProcFileBytes);
  if (!stat) return std::nullopt;
  // The line feed ties the match to the start of a line; the 7 added below is the length of this
  // text.
  const size_t at = stat->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + 7, end = stat->find('\n', start);
  auto boot = core::ParseInt(std::string_view(*stat).substr(start, end - start), 10, 64);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!boot || ticks <= 0) return std::nullopt;
  // The division drops part seconds: 12345 ticks at 100 a second add 123.
  return *boot + static_cast<int64_t>(id.start_time / static_cast<uint64_t>(ticks));
}

bool ProcessIsRunning(uint32_t pid) {
  // A larger value would not fit the int that the /proc readers take.
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
  const int id = static_cast<int>(pid);
  if (!CurrentIdentity(id).has_value()) return false;
  // /proc/<tid> answers for every thread too, though /proc lists only processes: a thread
  // id is a process only when it leads its thread group.
  auto status = ReadProcFile(id, "status");
  if (!status) return false;
  const size_t at = status->find("\nTgid:");
  if (at == std::string::npos) return false;
  const size_t start = status->find_first_not_of(" \t", at + 6);
  const size_t end = status->find('\n', at + 1);
  if (start == std::string::npos || end == std::string::npos || start >= end) return false;
  // Thread 4321 of process 4300 shows Tgid 4300, so asking about 4321 gives false.
  return status->substr(start, end - start) == std::to_string(pid);
}

}  // namespace zelk::desktop::process
