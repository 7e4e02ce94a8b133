// A process and what it started: the processes below it by parent pid, and the members of the
// process group it leads (which keeps children whose parent already ended). Only processes of
// one user are taken.
#pragma once

#include <sys/types.h>

#include <vector>

#include "clients/desktop/src/process/process_identity.h"

namespace zelk::desktop::process {

// The processes of `uid` descending from `root` or in the group `root` leads (started no
// earlier than `root`, so a pid reused as a group id is not mistaken for it), `root` excluded,
// parents before children. Ended processes are left out.
std::vector<ProcessIdentity> CollectDescendants(const ProcessIdentity& root, uid_t uid);

}  // namespace zelk::desktop::process
