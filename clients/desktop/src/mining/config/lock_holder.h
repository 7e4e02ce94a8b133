// The holder record of a miner's volume lock file, as the client reads it:
//   {"volume_root":"<root>","data_dir":"<dir>","pid":<n>,"address":"<bech32>","started_at":...}
// Only "pid" (a non-negative integer that fits a process id; anything else counts as 0),
// "address" and "data_dir" (texts; anything else counts as "") are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::desktop::mining {

// The most read of one lock file; the miner's record is a few hundred bytes.
inline constexpr size_t kMaxLockFileBytes = 65536;

struct LockHolder {
  uint32_t pid = 0;
  std::string address;
  std::string data_dir;
};

// Nothing for text that is not one JSON object (a file caught half-written included).
std::optional<LockHolder> ParseLockHolder(std::string_view text);

}  // namespace zelk::desktop::mining
