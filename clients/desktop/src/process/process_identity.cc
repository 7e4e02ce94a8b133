#include "clients/desktop/src/process/process_identity.h"

#include <cstdint>
#include <string>

#include "clients/desktop/src/process/proc_stat.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::process {

core::Result<ProcessIdentity> CurrentIdentity(int pid) {
  ASSIGN_OR_RETURN(ProcStat st, ReadProcStat(pid));
  if (st.state == 'Z' || st.state == 'X') {
    return core::Fail("process " + std::to_string(pid) + " has ended");
  }
  return ProcessIdentity{st.pid, st.start_time};
}

bool StillRunning(const ProcessIdentity& id) {
  auto now = CurrentIdentity(id.pid);
  return now.has_value() && *now == id;
}

bool ProcessIsRunning(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
  auto now = CurrentIdentity(static_cast<int>(pid));
  return now.has_value() && now->pid == static_cast<int>(pid);
}

}  // namespace zelk::desktop::process
