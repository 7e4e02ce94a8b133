// The pages of a process that are in memory, mapping by mapping, as /proc gives them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace zelk::bench {

inline constexpr uint64_t kProcessPage = 4096;

// Calls `page` with the address and the pagemap entry (bit 63 set: in memory; bits 0-54: the
// frame, 0 where this user may not see frames) of each page in memory of `pid`'s mappings whose
// line in /proc/PID/maps `want` keeps, in order, until `page` answers false. False when the
// process's maps or pagemap cannot be read, or `page` stopped the walk.
bool ForEachResidentPage(pid_t pid, const std::function<bool(std::string_view)>& want,
                         const std::function<bool(uint64_t, uint64_t)>& page);

}  // namespace zelk::bench
