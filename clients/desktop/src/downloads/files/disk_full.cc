/*
 * Recognises a write refused for want of space and rewrites its error with the bytes still needed
 * and the bytes free, leaving other errors as they are.
 */
#include "clients/desktop/src/downloads/files/disk_full.h"

#include <cerrno>

#include "clients/desktop/src/command/said_error.h"
#include "clients/desktop/src/command/size_text.h"
#include "platform/os/disk_space.h"
#include "platform/os/errno_error.h"

namespace zelk::desktop::downloads {

bool IsDiskFull(const core::Error& error) {
  const int err = os::ErrnoOf(error);
  // EDQUOT is a used-up quota: the write is refused although the disk itself may have room, so the
  // free figure can then be large.
  return err == ENOSPC || err == EDQUOT;
}

core::Error DiskFullError(const std::filesystem::path& dir, uint64_t needed_bytes) {
  // Read when the error is built, so the figure may differ from the moment of the failed write.
  const auto space = os::ReadDiskSpace(dir.string());
  const std::string needed = SizeText(needed_bytes);
  const std::string free = SizeText(space ? space->free : 0);
  return SaidError("data_download_disk_full", {{"needed", needed}, {"free", free}},
                   "No space left on device: the download needs " + needed +
                       " more and the disk of " + dir.string() + " has " + free + " free");
}

core::Error WithSpaceNeeded(const core::Error& error, const std::filesystem::path& dir,
                            uint64_t needed_bytes) {
  return IsDiskFull(error) ? DiskFullError(dir, needed_bytes) : error;
}

}  // namespace zelk::desktop::downloads
