// A download's write that the disk refused for want of space, told as a person reads it: the
// system's text, how much the download still needs and how much the disk has free.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/core/error.h"

namespace zelk::desktop::downloads {

// True when `error` (or one it wraps) is the system's refusal for space (ENOSPC, EDQUOT).
bool IsDiskFull(const core::Error& error);

// The said error "data_download_disk_full" (values needed, free): "No space left on device:
// the download needs <needed> more and the disk of <dir> has <free> free". The free space is
// read from `dir` now ("0 B" when it cannot be read).
core::Error DiskFullError(const std::filesystem::path& dir, uint64_t needed_bytes);

// `error` as DiskFullError when it is a refusal for space, else `error` itself.
core::Error WithSpaceNeeded(const core::Error& error, const std::filesystem::path& dir,
                            uint64_t needed_bytes);

}  // namespace zelk::desktop::downloads
