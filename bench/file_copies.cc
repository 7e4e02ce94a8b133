#include "bench/file_copies.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/resident_pages.h"

namespace zelk::bench {
namespace {

uint64_t Load64(const uint8_t* at) {
  uint64_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Reads exactly `n` bytes at `offset`, or fewer at the end of what `fd` holds.
size_t ReadAt(int fd, uint8_t* into, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd, into + got, n - got, static_cast<off_t>(offset + got));
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// Pseudo-random bytes hold nearly every byte value in any 2 KiB; text, pointers and zeros hold
// far fewer.
bool VariesLikeRandomBytes(const uint8_t* page) {
  std::bitset<256> seen;
  for (size_t i = 0; i < FileCopies::kPage; ++i) seen.set(page[i]);
  return seen.count() >= 200;
}

}  // namespace

std::expected<FileCopies, std::string> FileCopies::Of(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot open " + file.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return std::unexpected("cannot stat " + file.string());
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  std::unordered_map<uint64_t, uint64_t> marks;
  marks.reserve(size / kMarkEvery + 1);
  std::vector<uint8_t> piece(size_t{1} << 20);  // a multiple of kMarkEvery
  for (uint64_t at = 0; at < size; at += piece.size()) {
    const size_t got = ReadAt(fd, piece.data(), piece.size(), at);
    for (size_t i = 0; i + 8 <= got; i += kMarkEvery) marks.emplace(Load64(&piece[i]), at + i);
    if (got < piece.size()) break;
  }
  explicit_bzero(piece.data(), piece.size());
  return FileCopies(fd, size, std::move(marks));
}

FileCopies::~FileCopies() {
  if (fd_ >= 0) close(fd_);
}

FileCopies::FileCopies(FileCopies&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), marks_(std::move(other.marks_)) {}

bool FileCopies::IsCopy(const uint8_t* page) const {
  if (!VariesLikeRandomBytes(page)) return false;
  std::array<uint8_t, kPage> file{};
  int64_t tried = INT64_MIN;  // the last alignment compared: a copy meets it at every mark
  for (size_t i = 0; i + 8 <= kPage; ++i) {
    const auto mark = marks_.find(Load64(page + i));
    if (mark == marks_.end()) continue;
    // The page's byte 0 stands where the file's byte `base` would.
    const int64_t base = static_cast<int64_t>(mark->second) - static_cast<int64_t>(i);
    if (base == tried) continue;
    tried = base;
    const size_t from = base < 0 ? static_cast<size_t>(-base) : 0;
    const uint64_t file_from = static_cast<uint64_t>(base + static_cast<int64_t>(from));
    const size_t got = ReadAt(fd_, file.data(), kPage - from, file_from);
    size_t same = 0;
    for (size_t k = 0; k < got; ++k) same += page[from + k] == file[k];
    // Nothing of the file stays behind in this process's own memory, which a scan of this
    // process would count.
    explicit_bzero(file.data(), got);
    if (same >= kPage / 2) return true;
  }
  return false;
}

std::expected<size_t, std::string> FileCopies::HeldKb(pid_t pid, uint64_t from, uint64_t to) const {
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return std::unexpected("cannot read the memory of process " + std::to_string(pid));
  size_t pages = 0;
  std::array<uint8_t, kPage> page{};
  // address perms offset dev inode [path]: writable private mappings only (what a process
  // allocated or wrote), never another's shared pages or a file's own; none larger than
  // kMostMapping (a sanitizer's shadow, address space reserved and never a transfer's).
  const auto wanted = [from, to](std::string_view line) {
    const size_t dash = line.find('-'), space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || space < dash ||
        line.size() <= space + 4 || line[space + 2] != 'w' || line[space + 4] != 'p') {
      return false;
    }
    const uint64_t lo = std::stoull(std::string(line.substr(0, dash)), nullptr, 16);
    const uint64_t hi =
        std::stoull(std::string(line.substr(dash + 1, space - dash - 1)), nullptr, 16);
    return hi - lo <= kMostMapping && lo < to && hi > from;
  };
  const bool read = ForEachResidentPage(pid, wanted, [&](uint64_t address, uint64_t) {
    if (address < from || address >= to) return true;
    if (ReadAt(mem, page.data(), kPage, address) == kPage) pages += IsCopy(page.data());
    explicit_bzero(page.data(), kPage);
    return true;
  });
  close(mem);
  if (!read) return std::unexpected("cannot read the pages of process " + std::to_string(pid));
  return pages * kPage / 1024;
}

}  // namespace zelk::bench
