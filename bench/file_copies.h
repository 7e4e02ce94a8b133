// How much of a process's memory holds copies of one file's bytes: of what a transfer of the
// file left behind, the part that is the transfer's own data (its buffers still alive, or freed
// and not given back to the system), apart from everything else it left (objects, code, caches).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>

namespace zelk::bench {

class FileCopies {
 public:
  // The file is marked every kMarkEvery bytes by the 8 bytes found there, so that any run of
  // its bytes at least kMarkEvery + 8 long holds a mark; a page counts as a copy when at least
  // half of it equals the file at the place one of its marks names. Made for files of
  // pseudo-random bytes, where 8 bytes name their place; a page whose bytes vary too little to
  // be such bytes is passed over without a look for marks.
  static constexpr size_t kPage = 4096;
  static constexpr size_t kMarkEvery = 1024;

  // Reads `file` once for its marks, and keeps it open to compare pages against.
  static std::expected<FileCopies, std::string> Of(const std::filesystem::path& file);
  ~FileCopies();
  FileCopies(FileCopies&& other) noexcept;
  FileCopies(const FileCopies&) = delete;
  FileCopies& operator=(const FileCopies&) = delete;
  FileCopies& operator=(FileCopies&&) = delete;

  // The most address space one mapping may span to be looked through (a page process's
  // largest reservation for its scripts' buffers is under 32 GiB).
  static constexpr uint64_t kMostMapping = uint64_t{64} << 30;

  // The KiB of `pid`'s writable private pages in memory, at addresses in [from, to), that are
  // copies of the file, read from /proc (its pagemap and memory: the caller's own process, or
  // one it may trace); an error when the process cannot be read.
  std::expected<size_t, std::string> HeldKb(pid_t pid, uint64_t from = 0,
                                            uint64_t to = UINT64_MAX) const;

 private:
  FileCopies(int fd, uint64_t size, std::unordered_map<uint64_t, uint64_t> marks)
      : fd_(fd), size_(size), marks_(std::move(marks)) {}
  // Whether `page` (kPage bytes) holds at least half a page of the file.
  bool IsCopy(const uint8_t* page) const;

  int fd_ = -1;
  uint64_t size_ = 0;
  std::unordered_map<uint64_t, uint64_t> marks_;  // 8 bytes -> their offset in the file
};

}  // namespace zelk::bench
