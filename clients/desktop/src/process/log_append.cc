/*
 * Appends lines to a log and bounds its size by rewriting the file in place. Under one
 * process-wide mutex an append makes the parent folders, cuts the file if it is past the limit,
 * then opens it again and writes the line. The mutex covers the cut as well as the write: a line
 * appended between the cut's read and its truncation would be lost.
 */
#include "clients/desktop/src/process/log_append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/os/file.h"

namespace zelk::desktop::process {
namespace {

std::mutex& AppendMutex() {
  static std::mutex mu;
  return mu;
}

bool WriteAll(int fd, std::string_view data) {
  // write may take only part of the data, so the loop drops what was taken and goes on; a call
  // interrupted by a signal is repeated.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void CutToNewerHalf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) <= kMaxLogBytes) return;
  // A log past the limit is at most a line longer; twice the limit bounds what is read.
  auto text = os::ReadFileLimited(path, 2 * kMaxLogBytes + (size_t{1} << 20));
  if (!text) return;
  const std::string kept(NewerHalf(*text));
  // O_TRUNC empties the file at open, so the part to keep must already be in memory here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  (void)WriteAll(fd, kept);  // a failed cut leaves a shorter log; the append still runs
  ::close(fd);
}

}  // namespace

std::string_view NewerHalf(std::string_view text) {
  // With "one\ntwo\nsix\n" (12 bytes) the cut starts at 6, the next line feed is at 7, and "six\n"
  // is kept. When the only line feed from the cut on is the last byte, nothing is kept.
  size_t cut = text.size() - text.size() / 2;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  const size_t lf = text.find('\n', cut);
  return lf == std::string_view::npos ? text.substr(cut) : text.substr(lf + 1);
}

bool AppendLogLine(const std::string& path, std::string_view line) {
  std::lock_guard lock(AppendMutex());
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  CutToNewerHalf(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::string data(line);
  data.push_back('\n');
  const bool ok = WriteAll(fd, data);
  ::close(fd);
  return ok;
}

}  // namespace zelk::desktop::process
