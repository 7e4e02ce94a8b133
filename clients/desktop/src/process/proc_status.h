// The user ids of a process, from the "Uid:" line of /proc/<pid>/status:
//   "Uid:" TAB real TAB effective TAB saved TAB filesystem LF
// (The owner of /proc/<pid> is not used: a process that is not dumpable shows root there.)
#pragma once

#include <sys/types.h>

#include <string_view>

#include "platform/core/error.h"

namespace zelk::desktop::process {

struct ProcessUids {
  uid_t real = 0;
  uid_t effective = 0;
};

// Error: "no Uid line in /proc status".
[[nodiscard]] core::Result<ProcessUids> ParseProcStatusUids(std::string_view text);

// Reads /proc/<pid>/status. Errors: the errno error of the read, or the parse error.
[[nodiscard]] core::Result<ProcessUids> ReadProcessUids(int pid);

}  // namespace zelk::desktop::process
