// The fields of /proc/<pid>/stat that the process layer reads:
//   stat := pid " (" comm ") " state " " ppid " " pgrp " " session " " tty_nr " " tpgid " "
//           flags " " minflt " " cminflt " " majflt " " cmajflt " " utime " " stime " "
//           cutime " " cstime " " priority " " nice " " num_threads " " itrealvalue " "
//           starttime " " ...
// comm is the process's own name, up to 16 bytes of its choosing (")", blanks and line feeds
// included), so the fields after it are found from the last ")" of the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::desktop::process {

struct ProcStat {
  int pid = 0;
  std::string comm;
  char state = '?';  // 'R', 'S', 'D', 'Z' (ended, not yet reaped), 'X', ...
  int ppid = 0;
  int pgrp = 0;
  int session = 0;
  // Clock ticks after boot at which the process started: with the pid, the process's identity,
  // since a pid is reused only by a process that starts later.
  uint64_t start_time = 0;
};

// Error: "malformed /proc stat line".
[[nodiscard]] core::Result<ProcStat> ParseProcStat(std::string_view text);

// Reads /proc/<pid>/stat. Errors: the errno error of the read (ENOENT once the process is gone,
// reaped), or the parse error.
[[nodiscard]] core::Result<ProcStat> ReadProcStat(int pid);

}  // namespace zelk::desktop::process
