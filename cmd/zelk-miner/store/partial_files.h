// Removal of the partial files an interrupted upload leaves in the shard store: staged chunks
// (".part"), their owner files (".part.owner") and atomic writes that never finished (".tmp").
// All three walk the store recursively and look at files only (not directories); a file that
// is already gone when it is removed counts as removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::miner {

using SystemTime = std::chrono::system_clock::time_point;

// The name ends with ".part", ".part.owner" or ".tmp".
bool IsPartialFileName(std::string_view name);

// Start-up: removes every partial file whatever its age. A failed removal (other than the
// file's absence) or an unreadable directory stops the walk and is returned.
core::Result<int> CleanupPartialShards(const std::string& dir);

// A periodic pass: removes partial files whose modification time is not after now - max_age.
// A file whose information cannot be read stays. Failures stop the walk as above.
core::Result<int> CleanupStalePartialShards(const std::string& dir,
                                            std::chrono::nanoseconds max_age, SystemTime now);

// What the clean-up mode's removal did: the counts reached, and the walk's error if it
// stopped early.
struct StaleRemoval {
  int count = 0;
  uint64_t bytes = 0;
  std::optional<core::Error> error;
};

// The clean-up mode's variant: the same age rule, but a file that cannot be removed is skipped
// (not counted) and the walk goes on; only an error of the walk itself stops it.
StaleRemoval RemoveStalePartials(const std::string& dir, std::chrono::nanoseconds max_age,
                                 SystemTime now);

}  // namespace zelk::miner
