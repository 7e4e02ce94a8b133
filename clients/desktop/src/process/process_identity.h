// Which process a pid names at a moment. A pid alone is not a process: once a process ends,
// its pid may be given to a new one. The start time (clock ticks after boot, from
// /proc/<pid>/stat) tells them apart, since the new process starts later.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/error.h"

namespace zelk::desktop::process {

struct ProcessIdentity {
  int pid = 0;
  uint64_t start_time = 0;
  bool operator==(const ProcessIdentity&) const = default;
};

// The identity of the process that holds `pid` now. Errors: that of reading /proc/<pid>/stat,
// or "process <pid> has ended" for a process that ended and waits to be reaped.
[[nodiscard]] core::Result<ProcessIdentity> CurrentIdentity(int pid);

// True while the process of `id` runs: its pid is held by a process that started at the same
// tick and has not ended.
bool StillRunning(const ProcessIdentity& id);

// When the process of `id` started, in Unix seconds (the boot time of /proc/stat plus its start
// tick), or nothing when the boot time cannot be read.
std::optional<int64_t> StartedUnixSeconds(const ProcessIdentity& id);

// True while a process (not a zombie) holds `pid`, read from /proc/<pid> itself: pid 0, a pid
// beyond the kernel's range and a process that cannot be looked at all count as not running.
bool ProcessIsRunning(uint32_t pid);

}  // namespace zelk::desktop::process
