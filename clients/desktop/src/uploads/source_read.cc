/*
 * Gives size, bytes and shard hashes of upload source files, after checking that the path may be
 * read. Stat, ReadRange and SegmentShardHashes each begin with Allowed and then work on the
 * resolved path it returns, not on the text they were given. Each call opens and closes its own
 * descriptor, so no file stays open between calls. A range read may come back short at the end of
 * the file, while hashing demands the whole segment.
 */
#include "clients/desktop/src/uploads/source_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "clients/desktop/src/command/said_error.h"
#include "clients/desktop/src/command/size_text.h"
#include "clients/desktop/src/segments/strip_hashes.h"
#include "clients/desktop/src/uploads/system_error_text.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"

namespace zelk::desktop::uploads {
namespace {

// Closes the descriptor on every return path. It accepts a negative value, so the result of open
// can be wrapped before it is checked; copying is deleted because two owners would close the same
// number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// The refusals the page shows a person as the upload's failure, each a said error: its English
// text and the interface's key for it.
core::Error NotAllowed() {
  return SaidError("uploads_err_source_not_allowed", nlohmann::json::object(),
                   "upload source is not allowlisted");
}

// A step of reading the file (`step`: "open upload source", ...) that failed for `cause`.
core::Error Unreadable(std::string_view step, const std::string& cause) {
  return SaidError("uploads_err_source_unreadable", {{"cause", cause}},
                   std::string(step) + ": " + cause);
}

core::Error EndsBeforeSegment() {
  return SaidError("uploads_err_source_changed", nlohmann::json::object(),
                   "read upload source: the file ends before the segment");
}

core::Error SegmentLengthOutOfRange() {
  return SaidError("uploads_err_segment_length", {{"most", SizeText(kMaxRangeRead)}},
                   "upload segment length must be 1 to " + std::to_string(kMaxRangeRead) +
                       " bytes");
}

}  // namespace

// The store is asked first, and a path it resolves needs no allowlist entry. Any other path must
// exist, since it is canonicalised before the lookup: a missing file is reported as unreadable,
// not as refused.
core::Result<std::filesystem::path> UploadSources::Allowed(const std::string& path) const {
  if (core::Result<std::filesystem::path> bundle = store_.Resolve(path)) return *bundle;
  std::error_code ec;
  std::optional<std::filesystem::path> canonical = Canonical(path, ec);
  if (!canonical) return core::Fail(Unreadable("upload source", ec.message()));
  if (!allowlist_.Contains(*canonical)) return core::Fail(NotAllowed());
  return *canonical;
}

// A refused path, a failed stat and anything but a regular file, such as a folder, all give the
// same empty answer.
std::optional<uint64_t> UploadSources::Stat(const std::string& path) const {
  core::Result<std::filesystem::path> allowed = Allowed(path);
  if (!allowed) return std::nullopt;
  struct stat st {};
  if (::stat(allowed->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

core::Result<std::vector<uint8_t>> UploadSources::ReadRange(const std::string& path,
                                                            uint64_t offset,
                                                            uint64_t length) const {
  ASSIGN_OR_RETURN(std::filesystem::path allowed, Allowed(path));
  Fd fd(::open(allowed.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return core::Fail(Unreadable("open upload source", SystemErrorText(errno)));
  // off_t is signed, so a larger offset would turn negative in the cast. It is refused before
  // lseek runs, which leaves errno unset; hence the explicit EINVAL below.
  const bool beyond = offset > static_cast<uint64_t>(LLONG_MAX);
  if (beyond || ::lseek(fd.Get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return core::Fail(Unreadable("seek upload source", SystemErrorText(beyond ? EINVAL : errno)));
  }
  // A length of 0 reads one byte and one above the limit is cut to it, so callers must go by the
  // size of the result.
  const size_t want = static_cast<size_t>(std::clamp<uint64_t>(length, 1, kMaxRangeRead));
  std::vector<uint8_t> bytes(want);
  size_t got = 0;
  // One read returns what the kernel has at hand (a pipe-backed or network file system gives
  // less than asked long before the end): read until the range is whole or the file ends.
  while (got < want) {
    const ssize_t n = ::read(fd.Get(), bytes.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::Fail(Unreadable("read upload source", SystemErrorText(errno)));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // For a 10-byte file, offset 8 and length 5, the first read gives 2 bytes and the next gives 0,
  // so 2 bytes are returned. An offset at or past the end gives an empty vector, not an error.
  bytes.resize(got);
  return bytes;
}

core::Result<std::vector<std::string>> UploadSources::SegmentShardHashes(const std::string& path,
                                                                       uint64_t offset,
                                                                       uint64_t length) const {
  ASSIGN_OR_RETURN(std::filesystem::path allowed, Allowed(path));
  // Refused rather than clamped as in ReadRange: hashes of a different length would not describe
  // the segment asked for.
  if (length == 0 || length > kMaxRangeRead) {
    return core::Fail(SegmentLengthOutOfRange());
  }
  // Written as a subtraction so that the check itself does not overflow; past it, offset + length
  // fits in off_t.
  if (offset > static_cast<uint64_t>(LLONG_MAX) - length) {
    return core::Fail(Unreadable("read upload source", SystemErrorText(EINVAL)));
  }
  Fd fd(::open(allowed.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return core::Fail(Unreadable("open upload source", SystemErrorText(errno)));
  // Handed to the hashing as its way to fetch bytes; `at` counts from the start of the segment.
  // With offset 1000, `at` 64 and 16 bytes already read, pread starts at 1080. It takes the
  // position explicitly, so calls do not depend on one another's order.
  const auto read = [&](uint64_t at, std::span<uint8_t> into) -> core::Status {
    size_t got = 0;
    while (got < into.size()) {
      const ssize_t n = ::pread(fd.Get(), into.data() + got, into.size() - got,
                                static_cast<off_t>(offset + at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return core::Fail(Unreadable("read upload source", SystemErrorText(errno)));
      // End of file with bytes still wanted is an error here, because a hash over a partial buffer
      // would be wrong.
      if (n == 0) return core::Fail(EndsBeforeSegment());
      got += static_cast<size_t>(n);
    }
    return {};
  };
  segments::StripScratch scratch;
  ASSIGN_OR_RETURN(const segments::ShardHashes hashes,
                   segments::SegmentShardHashes(length, read, scratch));
  std::vector<std::string> out;
  out.reserve(hashes.size());
  for (const storage::Hash& hash : hashes) {
    out.push_back(core::HexEncode(core::ByteView(hash.data(), hash.size())));
  }
  return out;
}

}  // namespace zelk::desktop::uploads
