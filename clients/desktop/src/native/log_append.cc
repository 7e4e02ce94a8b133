/*
 * Appends a line to a file, first shortening the file when it has grown too large. One
 * process-wide lock covers the size check, the trim and the write, so no other append made through
 * here can fall between reading the old content and rewriting it.
 */
#include "clients/desktop/src/native/log_append.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

namespace zelk::desktop {
namespace {

std::mutex& AppendLock() {
  static std::mutex mu;
  return mu;
}

bool TrimToNewerHalf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t middle = data.size() / 2;
  size_t cut = data.find('\n', middle);
  // For "aa\nbb\ncc" the search starts at byte 4, finds the line feed at byte 5 and keeps "cc", so
  // the file begins with a whole line.
  std::string kept = cut == std::string::npos ? data.substr(middle) : data.substr(cut + 1);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(kept.data(), static_cast<std::streamsize>(kept.size()));
  return static_cast<bool>(out);
}

}  // namespace

bool AppendLogLine(const std::filesystem::path& path, std::string_view line) {
  std::lock_guard lock(AppendLock());
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A missing file sets `ec`, which skips the trim; the open below then creates it.
  if (!ec && size > kLogFileLimit && !TrimToNewerHalf(path)) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::string text(line);
  text.push_back('\n');
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so the loop resumes at `done`.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // close comes first in the expression so that the descriptor is released after a failed write
  // too.
  return ::close(fd) == 0 && ok;
}

}  // namespace zelk::desktop
