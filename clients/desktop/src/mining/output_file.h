// The miner's output file, "miner-output.log" in the client's data folder: the miner child's
// standard output and error are appended there by the miner itself (not through pipes to the
// client), so a miner the client leaves running (killed, crashed, or quit without stopping it)
// keeps somewhere to write. The client follows the file from where it stood when the client
// started, giving each new line to the mining log; a miner adopted at start-up is followed the
// same way. Once the reader has read past kMaxOutputFileBytes it cuts the file to nothing (the
// miner appends, so it writes on at the new end); a line the miner writes between the last read
// and the cut is lost from the log, never from the miner.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "clients/desktop/src/mining/miner_child.h"
#include "clients/desktop/src/mining/output_lines.h"
#include "platform/core/error.h"

namespace zelk::desktop::mining {

inline constexpr std::string_view kMinerOutputFile = "miner-output.log";
inline constexpr uint64_t kMaxOutputFileBytes = uint64_t{4} << 20;
// How often the client looks for new lines.
inline constexpr std::chrono::milliseconds kOutputFollowStep(250);

// The file opened for a child to append to (created 0600 when missing), close-on-exec.
// Error: "open <path>: <system error>".
core::Result<OwnedFd> OpenOutputForChild(const std::string& path);

// Follows the file at a path: each ReadNew gives the lines appended since the last one.
class OutputFileTail {
 public:
  // Starts at the file's present end (0 when it does not exist yet).
  explicit OutputFileTail(std::string path);
  OutputFileTail(const OutputFileTail&) = delete;
  OutputFileTail& operator=(const OutputFileTail&) = delete;

  // Reads what was appended since the last call, giving each whole line to `sink` (a last piece
  // without a line feed waits for the rest); the bytes read. A file cut shorter than the place
  // read to is read again from its start.
  uint64_t ReadNew(const OutputLines::Sink& sink);
  uint64_t Offset() const { return offset_; }

 private:
  std::string path_;
  uint64_t offset_ = 0;
  OutputLines lines_{nullptr};
  const OutputLines::Sink* sink_ = nullptr;
};

}  // namespace zelk::desktop::mining
