// The seam of the writes into a download's data file: the local file system (file_ops.h) in
// the program; in tests one that loses what was never flushed, as a power loss does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/core/error.h"

namespace zelk::desktop::downloads {

class PartFiles {
 public:
  virtual ~PartFiles() = default;
  // WriteAtOffset: the bytes may sit in the page cache until Sync.
  virtual core::Status WriteAt(const std::filesystem::path& path, uint64_t offset,
                               std::span<const uint8_t> bytes) = 0;
  // SyncPartFile: what was written reaches the disk.
  virtual core::Status Sync(const std::filesystem::path& path) = 0;
};

// The local file system. Lives for the whole program.
PartFiles& LocalPartFiles();

}  // namespace zelk::desktop::downloads
