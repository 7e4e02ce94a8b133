/*
 * Opens the miner's output file for appending and tails it by byte offset. Each ReadNew opens the
 * path afresh, reads from the offset to the size seen at that moment, and feeds the bytes to the
 * line splitter, which keeps an unfinished line for the next call.
 */
#include "clients/desktop/src/mining/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelk::desktop::mining {

core::Result<OwnedFd> OpenOutputForChild(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return core::Fail("open " + path + ": " + std::strerror(errno));
  return OwnedFd(fd);
}

OutputFileTail::OutputFileTail(std::string path)
    : path_(std::move(path)), lines_([this](std::string line) {
        if (sink_ != nullptr) (*sink_)(std::move(line));
      }) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && st.st_size > 0) offset_ = static_cast<uint64_t>(st.st_size);
}

uint64_t OutputFileTail::ReadNew(const OutputLines::Sink& sink) {
  // Opened for writing as well because ftruncate below needs it.
  OwnedFd fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return 0;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return 0;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size < offset_) offset_ = 0;  // cut by someone: read from the start
  sink_ = &sink;
  uint64_t read_now = 0;
  char buf[8192];
  while (offset_ < size) {
    const ssize_t n = ::pread(fd.Get(), buf, sizeof buf, static_cast<off_t>(offset_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    offset_ += static_cast<uint64_t>(n);
    read_now += static_cast<uint64_t>(n);
    lines_.Feed(std::string_view(buf, static_cast<size_t>(n)));
  }
  if (offset_ >= kMaxOutputFileBytes && ::ftruncate(fd.Get(), 0) == 0) offset_ = 0;
  // The pointer is only valid during this call, as the sink belongs to the caller.
  sink_ = nullptr;
  return read_now;
}

}  // namespace zelk::desktop::mining
