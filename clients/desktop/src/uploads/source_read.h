// Reading upload sources: the page may stat and read a file only when it is a bundle of the
// store or a file the user chose in the native dialog (on the allowlist).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clients/desktop/src/uploads/bundle_store.h"
#include "clients/desktop/src/uploads/source_allowlist.h"
#include "platform/core/error.h"

namespace zelk::desktop::uploads {

// The most one read returns: the largest segment the upload engine reads in one call
// (64 MiB). A longer request is answered with this many bytes.
inline constexpr uint64_t kMaxRangeRead = uint64_t{64} << 20;

class UploadSources {
 public:
  // Both outlive this.
  UploadSources(const BundleStore& store, const SourceAllowlist& allowlist)
      : store_(store), allowlist_(allowlist) {}

  // ensure_upload_source_allowed: the canonical path to read. Errors: "upload source: <cause>"
  // (no such file), "upload source is not allowlisted".
  [[nodiscard]] core::Result<std::filesystem::path> Allowed(const std::string& path) const;

  // uploads_stat: the size of an allowed regular file, else nothing.
  std::optional<uint64_t> Stat(const std::string& path) const;

  // uploads_read_range: the bytes from `offset`, `length` of them (0 counts as 1, more than
  // kMaxRangeRead as kMaxRangeRead), fewer only at the end of the file; read in as many calls
  // as the system needs. Errors: Allowed's, "open upload source: <cause>", "seek upload
  // source: <cause>", "read upload source: <cause>".
  [[nodiscard]] core::Result<std::vector<uint8_t>> ReadRange(const std::string& path,
                                                             uint64_t offset,
                                                             uint64_t length) const;

  // uploads_segment_hashes: the shard hashes (lower-case hex, in shard order) of the stored
  // segment that is the `length` bytes (1 to kMaxRangeRead) at `offset` of an allowed file, as
  // a public file's upload plans them, read strip by strip so that the segment is never held
  // whole (segments/strip_hashes.h). Errors: Allowed's, "open upload source: <cause>",
  // "upload segment length must be 1 to 67108864 bytes", "read upload source: <cause>", and
  // "read upload source: the file ends before the segment" (the file shrank under the plan).
  [[nodiscard]] core::Result<std::vector<std::string>> SegmentShardHashes(const std::string& path,
                                                                          uint64_t offset,
                                                                          uint64_t length) const;

 private:
  const BundleStore& store_;
  const SourceAllowlist& allowlist_;
};

}  // namespace zelk::desktop::uploads
